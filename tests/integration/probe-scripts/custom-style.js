// Test probe: records that injected script 9 ran, and the custom style text it carries.
(window.__veskOrder = window.__veskOrder || []).push(9);
window.__veskCustomCss = __VESK_CUSTOM_CSS__;
