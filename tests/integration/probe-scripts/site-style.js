// Test probe: records that injected script 7 ran.
(window.__veskOrder = window.__veskOrder || []).push(7);
