// Test probe: records that injected script 3 ran.
(window.__veskOrder = window.__veskOrder || []).push(3);
