// Test probe: records that injected script 2 ran.
(window.__veskOrder = window.__veskOrder || []).push(2);
