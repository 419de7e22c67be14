// Test probe: records that injected script 5 ran.
(window.__veskOrder = window.__veskOrder || []).push(5);
