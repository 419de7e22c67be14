// Test probe: records that injected script 10 ran, and the custom style text it carries.
(window.__veskOrder = window.__veskOrder || []).push(10);
window.__veskCustomCss = __VESK_CUSTOM_CSS__;
