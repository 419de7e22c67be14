#include "app/run.h"

int main() { vesk::run(); }
