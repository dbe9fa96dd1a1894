(function () {
  "use strict";
  try {
    if (window.__qvNavInstalled) return;
    window.__qvNavInstalled = true;
  } catch (e) {}
})();
