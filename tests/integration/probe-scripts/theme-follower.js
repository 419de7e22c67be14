// Test probe: records that injected script 8 ran.
(window.__veskOrder = window.__veskOrder || []).push(8);
