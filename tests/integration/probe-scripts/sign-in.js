// Test probe: records that injected script 9 ran.
(window.__veskOrder = window.__veskOrder || []).push(9);
