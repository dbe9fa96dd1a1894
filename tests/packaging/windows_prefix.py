"""A private Wine prefix for the tests of what the Windows build ships, and the names those
tests share with the program."""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WINE_RUN = os.path.join(os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                        "tools", "wine-run")
PRODUCT = "栖禾小筑"
APP_ID = "com.pinecourt.quorvale"
EXE = "quorvale-desktop.exe"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
APPROVAL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
UNINSTALL_ROOT = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + "\\" + APP_ID
HIVES = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
LOADER = "WebView2Loader.dll"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def resources(exe):
    """[(type, name, language, size)] of a Windows executable, as icoutils' wrestool lists them."""
    out = subprocess.run(["wrestool", "--list", exe], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return re.findall(r"--type=(\S+) --name=(\S+) --language=(\S+) \[.*size=(\d+)\]", out)


class Wine:
    """A private Wine prefix. Every Wine process gets files, never pipes, as its output, so a
    wineserver that outlives a call holds nothing the test runner waits on. With `desktop`, the
    prefix gets a private X server and virtual desktop (tools/wine-run) for programs that show
    windows; its servers then keep the prefix busy, so calls wait for their own process only."""

    def __init__(self, desktop=False):
        self.tmp = tempfile.mkdtemp(prefix="qv-wine-")
        self.desktop = desktop
        self.prefix = os.path.join(self.tmp, "prefix")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", self.tmp),
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d",
        }
        self.log = open(os.path.join(self.tmp, "wine.log"), "ab")
        if desktop:
            subprocess.run([WINE_RUN, "--prefix", self.prefix, "--prepare"], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, timeout=300,
                           check=True)
            with open(self.prefix + ".state/display") as f:
                self.env["DISPLAY"] = f.read().strip()
        else:
            self.run("wineboot", "-i")
            self.wait_idle()
        users = [u for u in os.listdir(os.path.join(self.prefix, "drive_c", "users")) if u != "Public"]
        self.user = users[0]

    def run(self, *args, timeout=300):
        return subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                              stderr=self.log, timeout=timeout).returncode

    def start(self, *args, env=None):
        return subprocess.Popen([WINE, *args], env={**self.env, **(env or {})},
                                stdin=subprocess.PIPE, stdout=self.log, stderr=self.log)

    def wait_idle(self):
        """Waits until every Wine process of the prefix has ended (an uninstaller goes on in a copy
        of itself after the process the test started has exited)."""
        subprocess.run([WINESERVER, "-w"], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=self.log, timeout=300)

    def close(self):
        if self.desktop:
            subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, timeout=120)
        else:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=self.log, stderr=self.log, timeout=60)
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def unix(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def windows(self, unix_path):
        return "Z:" + unix_path.replace("/", "\\")

    @property
    def local_appdata(self):
        return self.unix("users", self.user, "AppData", "Local")

    def import_reg(self, entries):
        """Writes values: {(hive, key): {name: value}}, a value being text or bytes."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for (hive, key), values in entries.items():
            lines.append(f"[{HIVES[hive]}\\{key}]")
            for name, value in values.items():
                if isinstance(value, bytes):
                    data = "hex:" + ",".join(f"{b:02x}" for b in value)
                else:
                    data = '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
                lines.append(f'"{name}"={data}')
            lines.append("")
        path = os.path.join(self.tmp, "import.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines))
        if self.run("reg", "import", self.windows(path)) != 0:
            raise RuntimeError("reg import failed")

    def reg_values(self, hive, key):
        """{name: text or bytes} of a key, or None when the key does not exist."""
        tree = self.reg_tree(hive, key)
        return None if tree is None else tree.get(key.lower(), {})

    def reg_tree(self, hive, key):
        """{key path in lower case, from the hive down: {name: text or bytes}} of a key and every
        key below it, or None when the key does not exist."""
        path = os.path.join(self.tmp, "export.reg")
        if os.path.exists(path):
            os.remove(path)
        if self.run("reg", "export", f"{hive}\\{key}", self.windows(path), "/y") != 0:
            return None
        with open(path, encoding="utf-16") as f:
            text = f.read().replace("\\\n  ", "")
        tree = {}
        values = None
        for line in text.splitlines():
            section = re.match(r"^\[([^\\]+)\\(.*)\]$", line)
            if section:
                values = tree.setdefault(section.group(2).lower(), {})
                continue
            m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not m or values is None:
                continue
            name, data = m.group(1), m.group(2)
            if data.startswith('"'):
                values[name] = re.sub(r"\\(.)", r"\1", data[1:-1])
            elif data.startswith("hex:"):
                values[name] = bytes(int(b, 16) for b in data[4:].split(",") if b)
            elif data.startswith("hex(2):"):  # REG_EXPAND_SZ, as text
                raw = bytes(int(b, 16) for b in data[7:].split(",") if b)
                values[name] = raw.decode("utf-16-le").rstrip("\0")
            else:
                values[name] = data
        return tree
