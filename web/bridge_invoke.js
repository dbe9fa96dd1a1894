(function () {
  "use strict";
  try {
    // The page's side of the host bridge: window.__qvInvoke(command, args) answers a promise
    // with the host's value, or rejects it with the host's text.
    if (window.__qvInvoke) return;
    var pending = {};
    var next = 1;
    var root = document;

    root.addEventListener("qv-bridge-reply", function (event) {
      var reply;
      try {
        reply = JSON.parse(String(event.detail));
      } catch (e) {
        return;
      }
      var waiter = reply && pending[reply.id];
      if (!waiter) return;
      delete pending[reply.id];
      if (reply.ok) waiter.resolve(reply.value);
      else waiter.reject(reply.value);
    });

    Object.defineProperty(window, "__qvInvoke", {
      value: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = next++;
          pending[id] = { resolve: resolve, reject: reject };
          var detail = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
          root.dispatchEvent(new CustomEvent("qv-bridge-call", { detail: detail }));
        });
      }
    });
  } catch (e) {}
})();
