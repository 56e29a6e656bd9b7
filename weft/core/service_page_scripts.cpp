#include "service_page_scripts.h"

namespace weft::service_scripts {

// Each script calls its service through the bridge of the top frame. Frames have
// no bridge: there a call is refused, as the permission check refuses any call
// that no grant covers, so a script's outcome in a frame is that of a refused call.
#define WEFT_SERVICE_INVOKE                                                                        \
  "  const invoke = (command, args) => window.__WEFT__\n"                                          \
  "    ? window.__WEFT__.invoke(command, args)\n"                                                  \
  "    : Promise.reject('Command ' + command + ' not allowed by ACL');\n"

const char* const opener = "(() => {\n" WEFT_SERVICE_INVOKE R"js(  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    const url = new URL(link.href, location.href);
    if (!newWindow || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)js";

const char* const dialog = "(() => {\n" WEFT_SERVICE_INVOKE R"js(  const message = (kind, text) => invoke('plugin:dialog|message',
      { message: String(text), kind, buttons: kind === 'confirm' ? 'OkCancel' : 'Ok' });
  window.alert = (text) => { message('alert', text).catch(() => {}); };
  window.confirm = (text) => message('confirm', text).then((answer) => answer === true || answer === 'Ok');
})();)js";

const char* const notification = "(() => {\n" WEFT_SERVICE_INVOKE R"js(  let permission = 'default';
  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body ?? '';
      invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } }).catch(() => {});
    }
    static get permission() { return permission; }
    static requestPermission() {
      return invoke('plugin:notification|request_permission', {}).then((state) => (permission = state));
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();)js";

#undef WEFT_SERVICE_INVOKE

}  // namespace weft::service_scripts
