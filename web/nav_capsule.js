(function () {
  "use strict";
  try {
    // Runs twice per page load and again after any history step that keeps the document, so the
    // flag goes up before anything else: every later run in this document stops here.
    if (window.__qvNavInstalled) return;
    window.__qvNavInstalled = true;

    var BAR_STYLE = "position:fixed;left:18px;bottom:18px;z-index:2147483647;display:flex;gap:6px;padding:5px;border-radius:12px;background:rgba(255,255,255,.94);border:1px solid #e2e8f0;box-shadow:0 4px 16px rgba(15,23,42,.16);opacity:.66;transition:opacity .18s ease;user-select:none;-webkit-user-select:none;cursor:grab;";
    var BUTTON_STYLE = "width:34px;height:30px;border:0;border-radius:8px;background:#fff;color:#334155;cursor:pointer;display:flex;align-items:center;justify-content:center;padding:0;";
    var SVG_OPEN = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">';
    var BACK_ICON = SVG_OPEN + '<path d="M19 12H5"/><path d="M12 19l-7-7 7-7"/></svg>';
    var FORWARD_ICON = SVG_OPEN + '<path d="M5 12h14"/><path d="M12 5l7 7-7 7"/></svg>';

    // The ring of a capsule button that holds the keyboard focus: dark on the capsule's light
    // face, which is fully opaque meanwhile, so it stands out from the capsule and the page.
    var FOCUS_RING = "3px solid #1d4ed8";
    var RESTING_OPACITY = ".66";

    var drag = null;
    var tries = 0;

    function makeButton(kind, label, icon, action) {
      var button = document.createElement("button");
      button.type = "button";
      button.title = label;
      button.setAttribute("aria-label", label);
      button.setAttribute("data-qv-nav-btn", kind);
      button.style.cssText = BUTTON_STYLE;
      button.innerHTML = icon;
      button.addEventListener("mouseenter", function () {
        try {
          button.style.background = "#fef3c7";
          button.style.color = "#92400e";
        } catch (e) {}
      });
      button.addEventListener("mouseleave", function () {
        try {
          button.style.background = "#fff";
          button.style.color = "#334155";
        } catch (e) {}
      });
      button.addEventListener("focus", function () {
        try {
          // A ring for the keyboard's focus only, as the engine draws its own.
          var keyboard = true;
          try {
            keyboard = button.matches(":focus-visible");
          } catch (e) {}
          if (!keyboard) return;
          button.style.outline = FOCUS_RING;
          button.style.outlineOffset = "1px";
        } catch (e) {}
      });
      button.addEventListener("blur", function () {
        try {
          button.style.outline = "";
          button.style.outlineOffset = "";
        } catch (e) {}
      });
      button.addEventListener("click", function (event) {
        try {
          // The page never sees these clicks: its own handlers must not react to our buttons.
          event.preventDefault();
          event.stopPropagation();
        } catch (e) {}
        try {
          action();
        } catch (e) {}
      });
      return button;
    }

    function attachDrag(bar) {
      bar.addEventListener("mousedown", function (event) {
        try {
          var target = event.target;
          // Presses on a button (or its icon) are clicks, never drags.
          if (target && target.closest && target.closest("button")) return;
          var rect = bar.getBoundingClientRect();
          drag = { x: event.clientX, y: event.clientY, left: rect.left, top: rect.top };
          bar.style.cursor = "grabbing";
          event.preventDefault();
        } catch (e) {}
      });
      document.addEventListener("mousemove", function (event) {
        if (!drag) return;
        try {
          var left = drag.left + (event.clientX - drag.x);
          var top = drag.top + (event.clientY - drag.y);
          // The upper bound first and 0 last: in a viewport smaller than the capsule it sits at 0.
          left = Math.max(0, Math.min(left, window.innerWidth - bar.offsetWidth));
          top = Math.max(0, Math.min(top, window.innerHeight - bar.offsetHeight));
          bar.style.left = left + "px";
          bar.style.top = top + "px";
          bar.style.right = "auto";
          bar.style.bottom = "auto";
        } catch (e) {}
      });
      document.addEventListener("mouseup", function () {
        try {
          drag = null;
          bar.style.cursor = "grab";
        } catch (e) {}
      });
    }

    function mount() {
      try {
        if (!document.body) return false;
        if (document.getElementById("qv-nav-bar")) return true;

        var bar = document.createElement("div");
        bar.id = "qv-nav-bar";
        bar.setAttribute("data-qv-nav", "1.3.0");
        bar.style.cssText = BAR_STYLE;
        // Fully opaque under the pointer and while it holds the keyboard focus.
        var hovered = false;
        function settle() {
          try {
            var focused = bar.contains(document.activeElement);
            bar.style.opacity = hovered || focused ? "1" : RESTING_OPACITY;
          } catch (e) {}
        }
        bar.addEventListener("mouseenter", function () {
          hovered = true;
          settle();
        });
        bar.addEventListener("mouseleave", function () {
          hovered = false;
          settle();
        });
        bar.addEventListener("focusin", settle);
        bar.addEventListener("focusout", function () {
          // activeElement is still the leaving button here.
          setTimeout(settle, 0);
        });

        var back = makeButton("back", "返回上一页", BACK_ICON, function () {
          window.history.back();
        });
        var forward = makeButton("forward", "前进下一页", FORWARD_ICON, function () {
          window.history.forward();
        });
        bar.appendChild(back);
        bar.appendChild(forward);
        document.body.appendChild(bar);
        attachDrag(bar);
        return true;
      } catch (e) {
        return false;
      }
    }

    if (mount()) return;

    // The document has no body yet: wait for it both ways. The listener stays armed after the
    // timer gives up, for bodies that come later still.
    document.addEventListener("DOMContentLoaded", function () {
      try {
        mount();
      } catch (e) {}
    }, { once: true });
    var timer = setInterval(function () {
      try {
        tries += 1;
        if (mount() || tries > 60) clearInterval(timer);
      } catch (e) {}
    }, 150);
  } catch (e) {}
})();
