// Test probe: records that injected script 6 ran.
(window.__veskOrder = window.__veskOrder || []).push(6);
