// Test probe: records that injected script 4 ran.
(window.__veskOrder = window.__veskOrder || []).push(4);
