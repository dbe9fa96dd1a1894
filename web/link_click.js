(function () {
  "use strict";
  try {
    // Links meant for a new window (target "_blank", or Ctrl/Shift held) go to the system's
    // default handler instead; every other click stays with the page.
    var handler = window.webkit.messageHandlers.qvLocalBridge;
    var post = handler.postMessage.bind(handler);
    var OUTSIDE = ["http:", "https:", "mailto:", "tel:"];

    window.addEventListener("click", function (event) {
      try {
        if (event.button !== 0 || event.defaultPrevented || event.altKey || event.metaKey) return;
        var path = event.composedPath();
        var link = null;
        for (var i = 0; i < path.length; i++) {
          var node = path[i];
          if (node && node.nodeName && String(node.nodeName).toUpperCase() === "A") {
            link = node;
            break;
          }
        }
        if (!link || !link.hasAttribute("href")) return;
        if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
        var url = new URL(link.getAttribute("href"), document.baseURI);
        if (OUTSIDE.indexOf(url.protocol) < 0) return;
        event.preventDefault();
        post({ cmd: "plugin:opener|open_url", args: { url: url.href } }).catch(function () {});
      } catch (e) {}
    });
  } catch (e) {}
})();
