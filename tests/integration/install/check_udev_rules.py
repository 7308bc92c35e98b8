#!/usr/bin/env python3
"""Checks Lumenkey's udev rule files as data.

Each file is read by a small evaluator of the udev rule language (the parts the
files may use) and run against the devices of a keyboard, of its other
interfaces and of other keyboards. A file passes when it tags exactly the nodes
it is meant for with "uaccess" and sets no mode, owner or group. Any key the
evaluator does not know fails the check, so a rule cannot grow a MODE or a RUN
unnoticed.

Usage: check_udev_rules.py <data dir>
"""
import fnmatch
import pathlib
import re
import sys

TOKEN = re.compile(r'\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(?:,|$)')
MATCH_KEYS = {"ACTION", "SUBSYSTEM", "KERNEL", "ENV", "ATTR", "ATTRS", "KERNELS", "SUBSYSTEMS"}
ASSIGN_KEYS = {"ENV", "TAG", "GOTO", "LABEL"}
FORBIDDEN = {"MODE", "OWNER", "GROUP", "RUN", "PROGRAM", "IMPORT", "SYMLINK", "NAME"}


def parse(path):
    rules = []
    text = path.read_text().replace("\\\n", "")
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        rule, rest = [], line
        while rest:
            m = TOKEN.match(rest)
            if not m:
                raise ValueError(f"{path.name}:{number}: cannot read {rest!r}")
            key, attr, op, value = m.groups()
            if key in FORBIDDEN:
                raise ValueError(f"{path.name}:{number}: sets {key}")
            is_match = op in ("==", "!=")
            if (is_match and key not in MATCH_KEYS) or (not is_match and key not in ASSIGN_KEYS):
                raise ValueError(f"{path.name}:{number}: {key}{op} is not something these files may use")
            rule.append((key, attr, op, value))
            rest = rest[m.end():]
        rules.append(rule)
    return rules


def glob(value, pattern):
    return value is not None and any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def run(rules, action, chain):
    """chain[0] is the device of the event, the rest its parents, outward."""
    device = chain[0]
    env = dict(device.get("env", {}))
    tags = set()
    skip_to = None
    for rule in rules:
        labels = [v for k, _, _, v in rule if k == "LABEL"]
        if skip_to is not None:
            if skip_to in labels:
                skip_to = None
            continue
        plain = {"ACTION": action, "SUBSYSTEM": device.get("subsystem"), "KERNEL": device.get("kernel")}
        ok = True
        for key, attr, op, value in rule:
            if op not in ("==", "!=") or key in ("ATTRS", "KERNELS", "SUBSYSTEMS"):
                continue
            actual = env.get(attr) if key == "ENV" else device.get("attrs", {}).get(attr) if key == "ATTR" else plain[key]
            ok = ok and (glob(actual, value) if op == "==" else not glob(actual, value))
        # Every ATTRS/KERNELS/SUBSYSTEMS key of a rule must match on one and the same device.
        parent_keys = [t for t in rule if t[0] in ("ATTRS", "KERNELS", "SUBSYSTEMS")]
        if parent_keys:
            def matches(d):
                for key, attr, op, value in parent_keys:
                    actual = (d.get("attrs", {}).get(attr) if key == "ATTRS"
                              else d.get("kernel") if key == "KERNELS" else d.get("subsystem"))
                    if (op == "==") != glob(actual, value):
                        return False
                return True
            ok = ok and any(matches(d) for d in chain)
        if not ok:
            continue
        for key, attr, op, value in rule:
            if key == "ENV" and op in ("=", ":="):
                env[attr] = value
            elif key == "TAG" and op == "+=":
                tags.add(value)
            elif key == "GOTO":
                skip_to = value
    return tags


def usb(vendor, product, interface):
    """The parents of a node on interface `interface` of a USB device."""
    return [
        {"subsystem": "hid", "kernel": f"0003:{vendor.upper()}:{product.upper()}.0001"},
        {"subsystem": "usb", "kernel": f"1-1:1.{interface}", "attrs": {"bInterfaceNumber": f"{interface:02x}"}},
        {"subsystem": "usb", "kernel": "1-1", "attrs": {"idVendor": vendor, "idProduct": product}},
    ]


def event(vendor, product, interface, env):
    input_device = {"subsystem": "input", "kernel": "input7", "attrs": {"name": "keyboard"}}
    return [{"subsystem": "input", "kernel": "event7", "env": env}, input_device] + usb(vendor, product, interface)


KEYBOARD = {"ID_INPUT": "1", "ID_INPUT_KEY": "1", "ID_INPUT_KEYBOARD": "1"}
KEYS_ONLY = {"ID_INPUT": "1", "ID_INPUT_KEY": "1"}

# (what, action, device chain, tagged by the lighting rule, tagged by the key rule)
CASES = [
    ("the keyboard's key event node", "add", event("1532", "025d", 0, KEYBOARD), False, True),
    ("the same node on a change event", "change", event("1532", "025d", 0, KEYBOARD), False, True),
    ("the same node being removed", "remove", event("1532", "025d", 0, KEYBOARD), False, False),
    ("the keyboard's media-key node, not a keyboard to udev", "add", event("1532", "025d", 1, KEYS_ONLY), False, False),
    ("the keyboard's input device (no node)", "add",
     [{"subsystem": "input", "kernel": "input7", "env": KEYBOARD}] + usb("1532", "025d", 0), False, False),
    ("the keyboard's lighting hidraw node", "add",
     [{"subsystem": "hidraw", "kernel": "hidraw2"}] + usb("1532", "025d", 2), True, False),
    ("the keyboard's key hidraw node", "add",
     [{"subsystem": "hidraw", "kernel": "hidraw0"}] + usb("1532", "025d", 0), False, False),
    ("another keyboard's event node", "add", event("046d", "c31c", 0, KEYBOARD), False, False),
    ("another Razer keyboard's event node", "add", event("1532", "024e", 0, KEYBOARD), False, False),
    ("a keyboard with no USB parent", "add",
     [{"subsystem": "input", "kernel": "event3", "env": KEYBOARD},
      {"subsystem": "input", "kernel": "input3"}, {"subsystem": "serio", "kernel": "serio0"}], False, False),
    ("a mouse of the same maker", "add",
     event("1532", "0084", 0, {"ID_INPUT": "1", "ID_INPUT_MOUSE": "1"}), False, False),
]


def main():
    data = pathlib.Path(sys.argv[1])
    files = {"lighting": data / "70-lumenkey.rules", "keys": data / "70-lumenkey-input.rules"}
    failures = []
    parsed = {}
    for name, path in files.items():
        try:
            parsed[name] = parse(path)
        except (OSError, ValueError) as error:
            failures.append(str(error))
    if not failures:
        for what, action, chain, lighting, keys in CASES:
            for name, expected in (("lighting", lighting), ("keys", keys)):
                got = "uaccess" in run(parsed[name], action, chain)
                if got != expected:
                    failures.append(f"{files[name].name}: {what} ({action}): "
                                    f"{'tagged' if got else 'not tagged'}, expected {'tagged' if expected else 'not'}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("udev rules ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
