#!/usr/bin/python3
# Fills named ranges of spreadsheet workbooks through a headless office (python3-uno).
#
# Started by the server (platform/workbookfiller.cpp) as
#     /usr/bin/python3 workbookhelper.py <office program> <profile folder>
# in a process group of its own; the first line of its input is the pipe name the office is to
# listen on, which stands in no command line (another account reading /proc could take the name
# first): the office reads it from the private profile's own configuration. It starts the office
# with that profile, answers {"ready": true} once it is connected, then reads one JSON request a
# line from its input and
# writes one JSON answer a line. When its input closes it ends the office and itself, and removes
# the profile and the office's pipe. When the server that started it ends (killed, say, while the
# office was starting or busy with a call), the whole group ends with it within about a second:
# the office is never left running for nobody.
#
# An office that died (killed, or crashed on a workbook) is never used again: a request met with
# a dead office answers {"ok": false, "officeEnded": true, "untouched": true, ...} without doing
# anything; one during which it died answers "officeEnded": true. Either way the helper then
# ends, and the server starts a fresh one for the next call.
#
# A fill never fetches outside data: links and web services are never updated, and formulas
# are not recalculated on load.
#
# Requests:
#   {"op": "fill", "path": P, "values": [[name, text], ...]}
#       -> {"ok": true, "opened": true, "sheets": n, "written": n}
#   {"op": "read", "path": P, "names": [name, ...]}
#       -> {"ok": true, "sheets": [{"name": s, "values": {name: {"kind": "text"|"number"|"empty",
#           "text": t}}}]}
#   {"op": "create", "path": P, "sheets": [s, ...], "names": [{"name": n, "sheet": s or "",
#       "cell": "$Sheet.$A$1"}], "textCells": ["$Sheet.$B$1", ...], "merges": ["$Sheet.$A$5:$B$6"],
#       "formulas": [["$Sheet.$C$1", "=A1"], ...]}                         (an .xls from nothing)
# A failure answers {"ok": false, "error": text, "opened": bool, "sheets": n, "written": n}.

import json
import os
from xml.sax.saxutils import escape
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException
from com.sun.star.table import CellAddress

OLE2 = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
ZIP = b"PK\x03\x04"
TEXT_FORMAT = 256  # com.sun.star.util.NumberFormat.TEXT
FORMULA_CELLS = 16  # com.sun.star.sheet.CellFlags.FORMULA
# A plain decimal number; longer ones stay text so no digit is lost to a double.
PLAIN_NUMBER = re.compile(r"^[+-]?[0-9]{1,15}(\.[0-9]{1,15})?$")


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def pipe_file(folder, pipe):
    return os.path.join(folder, "OSL_PIPE_%d_%s" % (os.getuid(), pipe))


def remove_leftovers(profile, pipe):
    """The profile folder and the office's pipe, which it leaves in the temporary folder (never a
    socket another account put at the name)."""
    shutil.rmtree(profile, ignore_errors=True)
    for folder in ("/tmp", "/var/tmp"):
        try:
            if os.lstat(pipe_file(folder, pipe)).st_uid == os.getuid():
                os.unlink(pipe_file(folder, pipe))
        except OSError:
            pass


def own_office_listens(pipe):
    """Whether the office this helper started listens at its pipe, looked at before anything is
    sent there: False while nothing listens yet. /tmp is everyone's and the pipe's name is seen
    there once the office binds it, so another process may take a name first; what listens must be a
    process of this account in this helper's process group (its peer's credentials), or the
    office is refused. The pipe is in /tmp, or /var/tmp where /tmp can't be written, as the
    office puts it."""
    folder = "/tmp" if os.access("/tmp", os.W_OK) else "/var/tmp"
    path = pipe_file(folder, pipe)
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        try:
            probe.connect(path)
        except (FileNotFoundError, ConnectionRefusedError):
            return False
        pid, uid, _ = struct.unpack("3i", probe.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                             struct.calcsize("3i")))
        try:
            group = os.getpgid(pid)
        except OSError:
            group = None
        if uid != os.getuid() or group != os.getpgrp():
            raise RuntimeError("another process (%d, of the account %d) listens at the office's connection %s; "
                               "nothing was sent to it" % (pid, uid, path))
        return True
    finally:
        probe.close()


def write_accept_string(profile, pipe):
    """The office's accept string in the private profile's configuration (the profile folder is the
    server's, mode 0700), so the pipe name is in no command line."""
    user = os.path.join(profile, "user")
    os.makedirs(user, mode=0o700, exist_ok=True)
    accept = "pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
    with open(os.path.join(user, "registrymodifications.xcu"), "x", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                '<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupConnectionURL" '
                'oor:op="fuse"><value>%s</value></prop></item>\n'
                '</oor:items>\n' % escape(accept))


class Office:
    def __init__(self, program, profile, pipe):
        self.profile = profile
        self.pipe = pipe
        write_accept_string(profile, pipe)
        self.process = subprocess.Popen(
            [program, "--headless", "--invisible", "--norestore", "--nolockcheck", "--nologo", "--nodefault",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(profile)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
        # The server kills the whole group at its start limit; until then keep trying.
        while True:
            try:
                if own_office_listens(pipe):
                    self.context = resolver.resolve(url)
                    break
            except NoConnectException:
                pass
            if self.process.poll() is not None:
                raise RuntimeError("the office ended while starting (status %d)" % self.process.returncode)
            time.sleep(0.2)
        smgr = self.context.ServiceManager
        self.desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", self.context)
        self.configure(smgr)

    def configure(self, smgr):
        provider = smgr.createInstanceWithContext("com.sun.star.configuration.ConfigurationProvider", self.context)

        def setting(node, name, value, required=False):
            try:
                access = provider.createInstanceWithArguments(
                    "com.sun.star.configuration.ConfigurationUpdateAccess", (prop("nodepath", node),))
                access.setPropertyValue(name, value)
                access.commitChanges()
            except Exception:
                if required:
                    raise

        # A workbook is only ever ours while we fill it: no lock files beside it.
        setting("/org.openoffice.Office.Common/Misc", "UseLocking", False, required=True)
        # Nothing from outside: links (other files, DDE, WEBSERVICE) are never updated, formulas
        # are not recalculated on load, and no outside address is followed.
        setting("/org.openoffice.Office.Calc/Content/Update", "Link", 1, required=True)  # never
        setting("/org.openoffice.Office.Calc/Formula/Load", "OOXMLRecalcMode", 1)  # never
        setting("/org.openoffice.Office.Calc/Formula/Load", "ODFRecalcMode", 1)  # never
        setting("/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", True)

    def alive(self):
        """False once the office process ended or its connection is gone."""
        if self.process.poll() is not None:
            return False
        try:
            self.desktop.getComponents()
            return True
        except Exception:
            return False

    def end(self):
        if self.process.poll() is None:
            try:
                self.desktop.terminate()
            except Exception:
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        remove_leftovers(self.profile, self.pipe)


    def open(self, path):
        with open(path, "rb") as f:
            head = f.read(8)
        if head.startswith(OLE2):
            filter_name = "MS Excel 97"
        elif head.startswith(ZIP):
            filter_name = "Calc MS Excel 2007 XML"
        else:
            raise RuntimeError("cannot open " + path + ": not a workbook")
        # Never run a workbook's macros or fetch its links (UpdateDocMode NO_UPDATE).
        document = self.desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
            (prop("Hidden", True), prop("FilterName", filter_name), prop("MacroExecutionMode", 0),
             prop("UpdateDocMode", 0), prop("ReadOnly", False), prop("Silent", True)))
        if document is None:
            raise RuntimeError("cannot open " + path)
        return document, filter_name


def cells_named(document, sheet, index, name):
    """The cells the name stands for on this sheet: the sheet's own name first, else the
    workbook's name when it points at this sheet; None when neither."""
    named = None
    local = sheet.NamedRanges if sheet.getPropertySetInfo().hasPropertyByName("NamedRanges") else None
    if local is not None and local.hasByName(name):
        named = local.getByName(name)
    elif document.NamedRanges.hasByName(name):
        named = document.NamedRanges.getByName(name)
    if named is None:
        return None
    try:
        cells = named.getReferredCells()
    except Exception:
        return None
    if cells is None or cells.getRangeAddress().Sheet != index:
        return None
    return cells


def target_cells(sheet, cells):
    """A merged area is written at its top-left cell; other ranges cell by cell."""
    first = cells.getCellByPosition(0, 0)
    cursor = sheet.createCursorByRange(first)
    cursor.collapseToMergedArea()
    corner = cursor.getCellByPosition(0, 0)
    if cursor.getRangeAddress() != first.getRangeAddress() or cells.getIsMerged():
        return [corner]
    address = cells.getRangeAddress()
    return [cells.getCellByPosition(c, r)
            for r in range(address.EndRow - address.StartRow + 1)
            for c in range(address.EndColumn - address.StartColumn + 1)]


def is_text_cell(document, cell):
    try:
        return (document.NumberFormats.getByKey(cell.NumberFormat).Type & TEXT_FORMAT) == TEXT_FORMAT
    except Exception:
        return False


def put(document, cell, text):
    if PLAIN_NUMBER.match(text) and not is_text_cell(document, cell):
        cell.setValue(float(text))
    else:
        # Never setFormula: a value from outside that starts with "=" stays text.
        cell.setString(text)


def refresh_formulas(document):
    # The .xls filter stores the cached result of each formula; re-setting them makes the office
    # calculate string results afresh (otherwise they are stored as 0).
    sheets = document.Sheets
    for i in range(sheets.Count):
        ranges = sheets.getByIndex(i).queryContentCells(FORMULA_CELLS)
        for address in ranges.getRangeAddresses():
            block = sheets.getByIndex(i).getCellRangeByPosition(
                address.StartColumn, address.StartRow, address.EndColumn, address.EndRow)
            for r in range(address.EndRow - address.StartRow + 1):
                for c in range(address.EndColumn - address.StartColumn + 1):
                    cell = block.getCellByPosition(c, r)
                    cell.setFormula(cell.getFormula())
    document.calculateAll()


def fill(office, request):
    answer = {"ok": False, "opened": False, "sheets": 0, "written": 0}
    document, filter_name = office.open(request["path"])
    try:
        answer["opened"] = True
        sheets = document.Sheets
        answer["sheets"] = sheets.Count
        for index in range(sheets.Count):
            sheet = sheets.getByIndex(index)
            for name, text in request["values"]:
                cells = cells_named(document, sheet, index, name)
                if cells is None:
                    continue
                for cell in target_cells(sheet, cells):
                    put(document, cell, text)
                answer["written"] += 1
        if filter_name == "MS Excel 97":
            refresh_formulas(document)
        document.store()
        answer["ok"] = True
        return answer
    except Exception as e:
        answer["error"] = str(e)
        return answer
    finally:
        document.close(True)


def read(office, request):
    document, _ = office.open(request["path"])
    try:
        sheets = document.Sheets
        result = []
        for index in range(sheets.Count):
            sheet = sheets.getByIndex(index)
            values = {}
            for name in request["names"]:
                cells = cells_named(document, sheet, index, name)
                if cells is None:
                    continue
                cell = target_cells(sheet, cells)[0]
                kind = {"EMPTY": "empty", "VALUE": "number"}.get(cell.getType().value, "text")
                values[name] = {"kind": kind, "text": cell.getString()}
            result.append({"name": sheet.Name, "values": values})
        return {"ok": True, "sheets": result}
    finally:
        document.close(True)


def create(office, request):
    document = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    try:
        sheets = document.Sheets
        wanted = request["sheets"]
        for i, name in enumerate(wanted):
            if i < sheets.Count:
                sheets.getByIndex(i).Name = name
            else:
                sheets.insertNewByName(name, i)
        while sheets.Count > len(wanted):
            sheets.removeByName(sheets.getByIndex(sheets.Count - 1).Name)
        locale = uno.createUnoStruct("com.sun.star.lang.Locale")
        text_key = document.NumberFormats.queryKey("@", locale, False)
        if text_key < 0:
            text_key = document.NumberFormats.addNew("@", locale)
        for ref in request.get("textCells", []):
            sheet_name, cell_name = ref.lstrip("$").split(".", 1)
            sheets.getByName(sheet_name.strip("$")).getCellRangeByName(cell_name).NumberFormat = text_key
        for ref in request.get("merges", []):
            sheet_name, cells = ref.lstrip("$").split(".", 1)
            sheets.getByName(sheet_name.strip("$")).getCellRangeByName(cells).merge(True)
        for ref, formula in request.get("formulas", []):
            sheet_name, cell_name = ref.lstrip("$").split(".", 1)
            sheets.getByName(sheet_name.strip("$")).getCellRangeByName(cell_name).setFormula(formula)
        for item in request["names"]:
            owner = sheets.getByName(item["sheet"]).NamedRanges if item["sheet"] else document.NamedRanges
            owner.addNewByName(item["name"], item["cell"], CellAddress(0, 0, 0), 0)
        document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(request["path"])),
                            (prop("FilterName", "MS Excel 97"),))
        return {"ok": True}
    finally:
        document.close(True)


def end_with_the_server():
    """Ends this helper's process group (the helper, its office and whatever that started) once the
    server that started it has ended, whatever the helper is doing then. Only a helper that leads a
    group of its own (as the server starts it) does so."""
    server = os.getppid()
    if os.getpgrp() != os.getpid() or server == 1:
        return

    def watch():
        while os.getppid() == server:
            time.sleep(1)
        os.killpg(os.getpid(), signal.SIGKILL)

    threading.Thread(target=watch, daemon=True).start()


def main():
    end_with_the_server()
    # The office's sockets in the shared temporary folder are made under this mask: whatever the
    # server's umask and primary group, no other account may connect to them (a client there
    # drives the office as this account). A workbook the office stores keeps the mode of the file
    # it replaces.
    os.umask(0o077)
    pipe = sys.stdin.buffer.readline().decode("utf-8").strip()
    if len(sys.argv) != 3 or not re.match(r"^[A-Za-z0-9-]+$", pipe):
        print(json.dumps({"ready": False, "error": "usage: workbookhelper.py OFFICE PROFILE, the pipe name the "
                                                   "first line of the input"}), flush=True)
        return 2
    try:
        office = Office(sys.argv[1], sys.argv[2], pipe)
    except Exception as e:
        remove_leftovers(sys.argv[2], pipe)
        # The server's line says the office could not be started, then this.
        print(json.dumps({"ready": False, "error": str(e)}), flush=True)
        return 1
    print(json.dumps({"ready": True}), flush=True)
    operations = {"fill": fill, "read": read, "create": create}
    try:
        for raw in sys.stdin.buffer:
            line = raw.decode("utf-8")
            if not line.strip():
                continue
            if not office.alive():
                print(json.dumps({"ok": False, "opened": False, "sheets": 0, "written": 0, "officeEnded": True,
                                  "untouched": True, "error": "the office had ended"}), flush=True)
                break
            try:
                request = json.loads(line)
                answer = operations[request["op"]](office, request)
            except Exception as e:
                answer = {"ok": False, "opened": False, "sheets": 0, "written": 0, "error": str(e)}
            if not office.alive():
                answer["ok"] = False
                answer["officeEnded"] = True
                answer.setdefault("error", "the office ended during the call")
                print(json.dumps(answer), flush=True)
                break
            print(json.dumps(answer), flush=True)
    finally:
        office.end()
    return 0


if __name__ == "__main__":
    sys.exit(main())
