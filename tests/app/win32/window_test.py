#!/usr/bin/env python3
"""The updater's Windows window as a user meets it, under wine on a virtual X display.

    window_test.py --program update_screenshot.exe --work FOLDER --xvfb Xvfb
                   --import import --xdotool xdotool --identify identify --convert convert

Each case starts the window program in one of its states, reads the description it writes
of itself (frame, client area, style, controls, focus), takes a picture of the window with
ImageMagick's import, and ends the program the way a user would: a mouse click on the
button, or Enter or Escape on the focused control. It checks the window's place, size,
style and texts against the design, the picture's size and content, and the exit status.
The pictures stay in FOLDER/screens. wine draws the frame and caption in a virtual desktop
of its own, as no window manager runs on the X display.
"""

import argparse
import json
import os
import subprocess
import sys
import time

SWEDISH = {
    "caption": "Uppdaterar",
    "start": "Uppdaterar till ny version av Vellora",
    "button": "St\u00e4ng",
    "download": "Det gick inte att ladda ner uppdateringsfilen",
    "unpack": "Det g\u00e5r inte att extrahera uppdateringsfilen",
}
NORWEGIAN = {
    "caption": "Oppdaterer",
    "start": "Oppdaterer til ny versjon av Vellora",
    "button": "Lukk",
    "download": "Klarte ikke \u00e5 laste ned oppdateringsfil",
    "unpack": "Klarte ikke \u00e5 pakke ut oppdateringsfil",
}
# The program's exit statuses: those of the update run's ends.
DOWNLOAD_FAILED, UNPACK_FAILED, CANCELLED = 1, 3, 8

# (language, state, how the user ends it, the text the window shows, exit status, picture)
CASES = [
    ("SE", "start", "click", "start", CANCELLED, True),
    ("SE", "download", "click", "download", DOWNLOAD_FAILED, True),
    ("SE", "unpack", "click", "unpack", UNPACK_FAILED, True),
    ("NO", "start", "click", "start", CANCELLED, True),
    ("NO", "download", "click", "download", DOWNLOAD_FAILED, True),
    ("NO", "unpack", "click", "unpack", UNPACK_FAILED, True),
    # The keys act as the button.
    ("SE", "start", "enter", "start", CANCELLED, False),
    ("NO", "download", "escape", "download", DOWNLOAD_FAILED, False),
    # A click during the run ends it at once, as cancelled.
    ("SE", "wait", "click", "start", CANCELLED, False),
    # Escape and the button during the swap do not cut it; the rolled-back run shows its
    # failure and the window stays.
    ("NO", "swap", "click", "unpack", UNPACK_FAILED, False),
]

# Sizes at 96 dots per inch.
FRAME_LEFT, FRAME_TOP = 361, 181
CLIENT = (420, 146)
LABEL = (104, 32, 13)  # left, top, least height
BUTTON = (184, 88, 75, 25)
PROGRESS = (104, 56, 212, 16)
DESKTOP = "1024x768"


class Failures:
    def __init__(self):
        self.lines = []

    def check(self, case, what, condition, detail=""):
        if not condition:
            self.lines.append(f"{case}: {what} {detail}".rstrip())
        return condition


def start_display(xvfb):
    read, write = os.pipe()
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise SystemExit("Xvfb did not start")
    return server, ":" + number


def wine_environment(prefix, display):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix, "WINEARCH": "win64", "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "LC_ALL": "C.UTF-8",
        "DISPLAY": display,
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def prepare_prefix(env):
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run(["/usr/lib/wine/wine64", "wineboot", "--init"], check=True, **quiet)
    # A virtual desktop: wine draws the windows' frames and captions itself.
    for key, name, value in [(r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                             (r"HKCU\Software\Wine\Explorer\Desktops", "Default", DESKTOP)]:
        subprocess.run(["/usr/lib/wine/wine64", "reg", "add", key, "/v", name, "/d", value, "/f"],
                       check=True, **quiet)
    # The desktop comes with the next server.
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], **quiet)
    subprocess.run(["/usr/lib/wine/wineserver64", "-w"], **quiet)


def wait_for(path, process, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def scaled(value, dpi):
    return (value * dpi + 48) // 96


def picture_checks(failures, case, args, env, description, png):
    frame = description["frame"]
    geometry = f"{frame['width']}x{frame['height']}+{frame['left']}+{frame['top']}"
    subprocess.run([args.import_, "-window", "root", "-crop", geometry, "+repage", png],
                   check=True, env=env)
    size = subprocess.run([args.identify, "-format", "%w %h", png], check=True, env=env,
                          capture_output=True, text=True).stdout.split()
    failures.check(case, "picture size", size == [str(frame["width"]), str(frame["height"])],
                   f"{size} for a frame of {frame['width']}x{frame['height']}")
    # The picture as rows of grey levels, to find the text's ink.
    width, height = frame["width"], frame["height"]
    gray = subprocess.run([args.convert, png, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          check=True, env=env, capture_output=True).stdout
    if len(gray) != width * height:
        failures.check(case, "picture data", False, f"{len(gray)} bytes")
        return
    # Where the client area lies in the frame.
    label = description["label"]["screen"]
    ox, oy = label["left"] - frame["left"], label["top"] - frame["top"]
    ink = [x for y in range(oy, oy + label["height"]) for x in range(ox, ox + label["width"])
           if gray[y * width + x] < 110]
    failures.check(case, "the label's text is drawn", bool(ink))
    if ink:
        # The whole line is drawn: the last letters stand at the label's right end.
        failures.check(case, "the label's text is drawn to its end",
                       max(ink) >= ox + label["width"] - 8 and min(ink) <= ox + 8,
                       f"ink from {min(ink) - ox} to {max(ink) - ox} of {label['width']}")
        # and none of it is missing: no stretch wider than a few spaces without ink.
        columns = sorted(set(ink))
        widest = max(b - a for a, b in zip(columns, columns[1:])) if len(columns) > 1 else 0
        failures.check(case, "the label's text is drawn whole",
                       widest <= scaled(10, description["dpi"]),
                       f"a gap of {widest} pixels")
    # The background between the label and the button is the button face.
    client_x = label["left"] - frame["left"] - scaled(LABEL[0], description["dpi"])
    client_y = label["top"] - frame["top"] - scaled(LABEL[1], description["dpi"])
    rgb = subprocess.run([args.convert, png, "-format",
                          f"%[fx:int(255*p{{{client_x + 10},{client_y + 10}}}.r)],"
                          f"%[fx:int(255*p{{{client_x + 10},{client_y + 10}}}.g)],"
                          f"%[fx:int(255*p{{{client_x + 10},{client_y + 10}}}.b)]", "info:"],
                         check=True, env=env, capture_output=True, text=True).stdout.strip()
    face = ",".join(str(c) for c in description["button_face"])
    failures.check(case, "background is the button face", rgb == face, f"{rgb}, not {face}")


def check_exit(failures, case, program, status, ending, limit):
    """Checks that the program ends within LIMIT seconds (ENDING says how), with STATUS."""
    try:
        got = program.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        failures.check(case, ending, False)
        return
    failures.check(case, "exit status", got == status, f"{got!r}, not {status!r}")


def end(program):
    if program.poll() is None:
        program.kill()
        program.wait()


def run_case(failures, args, env, index, case_tuple):
    language, state, action, text, status, picture = case_tuple
    texts = NORWEGIAN if language == "NO" else SWEDISH
    case = f"{language} {state} {action}"
    json_path = os.path.join(args.work, f"case{index}.json")
    if os.path.exists(json_path):
        os.remove(json_path)
    command = ["/usr/lib/wine/wine64", args.program, "--language", language, "--state", state,
               "--describe", json_path]
    if action in ("enter", "escape"):
        command += ["--press", action]
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if not wait_for(json_path, program):
            failures.check(case, "the window describes itself", False,
                           f"(exit status {program.poll()})")
            return
        with open(json_path, encoding="utf-8") as f:
            d = json.load(f)
        dpi = d["dpi"]
        s = lambda v: scaled(v, dpi)  # noqa: E731
        check = lambda what, got, want: failures.check(  # noqa: E731
            case, what, got == want, f"{got!r}, not {want!r}")
        check("frame position", (d["frame"]["left"], d["frame"]["top"]), (FRAME_LEFT, FRAME_TOP))
        check("client size", (d["client"]["width"], d["client"]["height"]),
              (s(CLIENT[0]), s(CLIENT[1])))
        check("style", d["style"], {"caption": True, "system_menu": True, "minimize_box": False,
                                    "maximize_box": False, "sizing_border": False,
                                    "border": True})
        check("background", d["background_is_button_face"], True)
        check("font height", d["font"]["height"], -s(11))
        check("caption", d["caption"], texts["caption"])
        label, button, progress = d["label"], d["button"], d["progress"]
        check("label text", label["text"], texts[text])
        check("label place", (label["rect"]["left"], label["rect"]["top"]), (s(LABEL[0]),
                                                                            s(LABEL[1])))
        failures.check(case, "label height", label["rect"]["height"] >= s(LABEL[2]))
        failures.check(case, "label on one line, within the window",
                       0 < label["rect"]["width"] and
                       label["rect"]["left"] + label["rect"]["width"] <= d["client"]["width"])
        check("button text", button["text"], texts["button"])
        check("button place", tuple(button["rect"][k] for k in ("left", "top", "width", "height")),
              tuple(s(v) for v in BUTTON))
        check("button focused and enabled", (button["focused"], button["enabled"]), (True, True))
        check("progress bar shown", progress["visible"], state == "wait")
        if state == "wait":
            check("progress bar place",
                  tuple(progress["rect"][k] for k in ("left", "top", "width", "height")),
                  tuple(s(v) for v in PROGRESS))
        if picture:
            png = os.path.join(args.work, "screens", f"{language.lower()}-{state}.png")
            picture_checks(failures, case, args, env, d, png)
        if action == "click":
            b = button["screen"]
            subprocess.run([args.xdotool, "mousemove", str(b["left"] + b["width"] // 2),
                            str(b["top"] + b["height"] // 2), "click", "1"], check=True, env=env)
        check_exit(failures, case, program, status, f"the window ends by {action}", 60)
    finally:
        end(program)


def run_cases(xvfb, prefix, cases, run_case):
    """Runs run_case(failures, env, index, case) for each case under wine, in the wine
    prefix PREFIX, on a virtual X display of its own; prints the failures and a count, and
    returns the exit status."""
    server, display = start_display(xvfb)
    env = wine_environment(prefix, display)
    failures = Failures()
    try:
        prepare_prefix(env)
        for index, case in enumerate(cases):
            run_case(failures, env, index, case)
    finally:
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server.terminate()
        server.wait()
    for line in failures.lines:
        print(line)
    failed = len({line.split(":")[0] for line in failures.lines})
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "work", "xvfb", "import", "xdotool", "identify", "convert"):
        parser.add_argument("--" + name, required=True,
                            dest=name.replace("import", "import_"))
    args = parser.parse_args()
    os.makedirs(os.path.join(args.work, "screens"), exist_ok=True)
    return run_cases(args.xvfb, os.path.join(args.work, "wine"), CASES,
                     lambda failures, env, index, case: run_case(failures, args, env, index,
                                                                 case))


if __name__ == "__main__":
    sys.exit(main())
