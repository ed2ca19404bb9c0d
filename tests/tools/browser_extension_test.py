#!/usr/bin/env python3
"""One real browser: headless chromium with a fresh profile, the unpacked
extension, the host manifest in that profile, two pages of the demo site, and
the extension's command invoked on the first tab through the DevTools
protocol while the second is the active one. A stub program in place of Pelk
records the arguments it was started with.

Exits 77 (skipped) with a message when chromium is not installed.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
EXTENSION_ID = "njjpbgkbfkblikknboigdmadhnjficha"


class DevTools:
    """The DevTools protocol over --remote-debugging-pipe: NUL-terminated JSON."""

    def __init__(self, to_browser, from_browser):
        self.out = os.fdopen(to_browser, "wb", buffering=0)
        self.inp = os.fdopen(from_browser, "rb", buffering=0)
        self.buf = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            if time.monotonic() > deadline:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.inp.fileno(), 65536)
            if not chunk:
                raise EOFError("the browser closed the pipe")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None, timeout=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.out.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                return reply
            self.events.append(reply)


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--demo-site", required=True)
    parser.add_argument("--demo-root", required=True)
    parser.add_argument("--extension", required=True)
    args = parser.parse_args()

    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("SKIPPED: chromium is not installed (apt-get install -y chromium)")
        return SKIP

    work = tempfile.mkdtemp(prefix="pelk-browser-")
    procs = []
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_CONFIG_DIRS=os.path.join(work, "etc"), HOME=work)
        install = os.path.join(work, "install")
        os.makedirs(install)
        stub = os.path.join(install, "Pelk")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.tmp"\nmv "$0.tmp" "$0.argv"\n')
        os.chmod(stub, 0o700)
        profile = os.path.join(work, "profile")
        subprocess.run([args.host, "--register", "--install-dir", install,
                        "--manifest-dir", os.path.join(profile, "NativeMessagingHosts")], env=env, check=True)

        site = subprocess.Popen([args.demo_site, "--root", args.demo_root, "--port", "0"], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(site)
        line = site.stdout.readline().strip()
        base = line.rsplit(" ", 1)[-1].rstrip("/")
        first_page = base + "/watch/demo1.html?from=tab1"
        second_page = base + "/watch/demo2.html"

        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        # The browser reads commands on descriptor 3 and writes on 4. Moved
        # there by a small wrapper, since the standard library closes
        # descriptors after its pre-exec hook.
        chrome = subprocess.Popen(
            ["python3", "-c", "import os, sys; os.dup2(int(sys.argv[1]), 3); os.dup2(int(sys.argv[2]), 4); "
             "os.execv(sys.argv[3], sys.argv[3:])", str(to_browser_r), str(from_browser_w), browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--remote-debugging-pipe", "--enable-unsafe-extension-debugging",
             "--load-extension=" + args.extension, "--disable-extensions-except=" + args.extension,
             "about:blank"],
            env=env, pass_fds=(to_browser_r, from_browser_w),
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "chromium.log"), "w"))
        procs.append(chrome)
        os.close(to_browser_r)
        os.close(from_browser_w)
        cdp = DevTools(to_browser_w, from_browser_r)

        def worker():
            targets = cdp.call("Target.getTargets")["result"]["targetInfos"]
            return any(t["type"] == "service_worker" and EXTENSION_ID in t["url"] for t in targets)

        if not wait_for(worker, 10):
            loaded = cdp.call("Extensions.loadUnpacked", {"path": args.extension})
            if "error" in loaded or not wait_for(worker, 10):
                print("FAILED: the extension did not load:", loaded)
                return 1

        every = cdp.call("Target.getTargets")["result"]["targetInfos"]
        sw = [t["targetId"] for t in every if t["type"] == "service_worker" and EXTENSION_ID in t["url"]][0]
        sw_session = cdp.call("Target.attachToTarget", {"targetId": sw, "flatten": True})["result"]["sessionId"]
        cdp.call("Runtime.enable", session=sw_session)
        first = cdp.call("Target.createTarget", {"url": first_page, "newWindow": True})["result"]["targetId"]
        # The second page opens last, in a window of its own: the command must
        # still hand over the page of the tab it was invoked on.
        cdp.call("Target.createTarget", {"url": second_page, "newWindow": True})
        session = cdp.call("Target.attachToTarget", {"targetId": first, "flatten": True})["result"]["sessionId"]
        wait_for(lambda: cdp.call("Runtime.evaluate", {"expression": "document.readyState"},
                                  session=session)["result"]["result"].get("value") == "complete", 10)

        # The action runs on a tab target, the page's container, found by its address.
        every = cdp.call("Target.getTargets", {"filter": [{}]})["result"]["targetInfos"]
        tabs = [t["targetId"] for t in every if t["type"] == "tab" and t["url"] == first_page]
        if not tabs:
            print("FAILED: no tab target for", first_page, every)
            return 1
        # On a loaded machine the first invocation can reach the extension's
        # worker before it listens; the address that arrives is what is judged.
        argv_file = stub + ".argv"
        for _ in range(3):
            reply = cdp.call("Extensions.triggerAction", {"id": EXTENSION_ID, "targetId": tabs[0]})
            if "error" in reply:
                print("FAILED: the browser cannot invoke the command:", reply["error"])
                return 1
            if wait_for(lambda: os.path.exists(argv_file), 10):
                break
        else:
            print("FAILED: the program was not started")
            print([e for e in cdp.events if "console" in e.get("method", "") or "exception" in e.get("method", "")])
            log = open(os.path.join(work, "chromium.log")).read().splitlines()
            print("\n".join(l for l in log if "dbus" not in l)[-3000:])
            return 1
        got = open(argv_file).read()
        want = "-url:" + first_page + "\n"
        if got != want:
            print("FAILED: started with %r, want %r" % (got, want))
            return 1
        print("ok: the command on the first tab started the program with", got.strip())
        return 0
    finally:
        for p in reversed(procs):
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
