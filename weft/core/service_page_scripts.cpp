#include "service_page_scripts.h"

namespace weft::service_scripts {

const char* const opener = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    const url = new URL(link.href, location.href);
    if (!newWindow || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__WEFT__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)js";

const char* const dialog = R"js((() => {
  const message = (kind, text) => window.__WEFT__.invoke('plugin:dialog|message',
      { message: String(text), kind, buttons: kind === 'confirm' ? 'OkCancel' : 'Ok' });
  window.alert = (text) => { message('alert', text).catch(() => {}); };
  window.confirm = (text) => message('confirm', text).then((answer) => answer === true || answer === 'Ok');
})();)js";

const char* const notification = R"js((() => {
  let permission = 'default';
  const invoke = (command, args) => window.__WEFT__.invoke('plugin:notification|' + command, args);
  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body ?? '';
      invoke('notify', { options: { title: this.title, body: this.body } }).catch(() => {});
    }
    static get permission() { return permission; }
    static requestPermission() {
      return invoke('request_permission', {}).then((state) => (permission = state));
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();)js";

}  // namespace weft::service_scripts
