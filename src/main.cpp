/*
 * Program entry point: passes the command-line arguments unchanged to vesk::run.
 */
#include "app/run.h"

int main(int argc, char** argv) { vesk::run(argc, argv); }
