// The browser side of Marrowgate Clipforge: one command, on the toolbar and
// in the page's context menu, that hands the page's address to the program
// through the native-messaging host. The host decides what the program gets
// (the address, a start or an activate request) from the user's settings.
"use strict";

const HOST = "com.marrowgate.clipforge";
const MENU_ID = "clipforge-add";
const COMMAND_TEXT = "Add to Marrowgate Clipforge";

chrome.runtime.onInstalled.addListener(() => {
  chrome.contextMenus.create({ id: MENU_ID, title: COMMAND_TEXT, contexts: ["page"] });
});

// The tab the command was invoked on, as the event names it: never "the
// active tab" looked up afterwards, which may already be another page.
async function handOver(tab, pageUrl) {
  const url = (tab && tab.url) || pageUrl;
  let answer;
  if (typeof url !== "string" || url === "") {
    answer = { ok: false, error: "no page address" };
  } else {
    try {
      answer = await chrome.runtime.sendNativeMessage(HOST, { command: "add", url });
    } catch (e) {
      answer = { ok: false, error: String(e && e.message ? e.message : e) };
    }
  }
  // Seen in the extension's console: why a page did not reach the program.
  if (!answer || !answer.ok) console.warn("Clipforge:", answer && answer.error);
  return answer;
}

chrome.action.onClicked.addListener((tab) => handOver(tab));

chrome.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId === MENU_ID) handOver(tab, info.pageUrl);
});
