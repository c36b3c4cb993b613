"""The Wireshark dissector's protocol constants agree with the code's.

The dissector (wireshark/tcpflash.lua) keeps its own copy of the frame
markers and the command sets' constants; the code keeps them in
frame/frame_codec.h and protocol/wire_format.h. Every constant the
dissector defines must exist there with the same value, and every command
code and reply position the code defines must be in the dissector.

    python3 test_constants.py --source DIR
"""

import argparse
import re
import sys
import unittest

HEADERS = ["frame/frame_codec.h", "protocol/wire_format.h"]
LUA = "wireshark/tcpflash.lua"

_source = None


def number(text, known):
    """The value of a constant's text: a number, a name, or NAME + NUMBER."""
    text = text.strip()
    m = re.fullmatch(r"(\w+)\s*([+-])\s*(\w+)", text)
    if m:
        a, b = number(m.group(1), known), number(m.group(3), known)
        return a + b if m.group(2) == "+" else a - b
    if text in known:
        return known[text]
    return int(text, 0)


def header_constants():
    """NAME -> int or tuple of ints, from the C++ headers."""
    known = {}
    for path in HEADERS:
        with open("%s/%s" % (_source, path), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"constexpr\s+(?:uint8_t|int)\s+(\w+)\s*=\s*([^;]+);", text):
            known[m.group(1)] = number(m.group(2), known)
        for m in re.finditer(r"constexpr\s+uint8_t\s+(\w+)\[\]\s*=\s*\{([^}]*)\};", text):
            known[m.group(1)] = tuple(int(v, 0) for v in m.group(2).split(","))
    return known


def lua_constants():
    """NAME -> int or tuple, from the dissector's constants block."""
    with open("%s/%s" % (_source, LUA), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"-- ---- Constants:.*?\n(.*?)-- ---- End of the constants", text, re.S)
    if block is None:
        raise AssertionError("the dissector has no constants block")
    found = {}
    for line in block.group(1).splitlines():
        line = line.strip()
        if not line or line.startswith("--"):
            continue
        m = re.fullmatch(r"local\s+([A-Z0-9_]+)\s*=\s*(\{[^}]*\}|0x[0-9A-Fa-f]+|\d+)", line)
        if m is None:
            raise AssertionError("not a constant: %r" % line)
        value = m.group(2)
        if value.startswith("{"):
            found[m.group(1)] = tuple(int(v, 0) for v in value.strip("{}").split(","))
        else:
            found[m.group(1)] = int(value, 0)
    return found


class DissectorConstants(unittest.TestCase):
    def test_every_dissector_constant_is_the_codes(self):
        code = header_constants()
        lua = lua_constants()
        self.assertGreater(len(lua), 30)
        for name, value in lua.items():
            self.assertIn(name, code, "%s is not a constant of the code" % name)
            self.assertEqual(value, code[name], name)

    def test_every_command_and_marker_is_in_the_dissector(self):
        code = header_constants()
        lua = lua_constants()
        needed = [n for n in code if n.startswith(("FRAME_", "APP_", "LOADER_", "ACK_", "STATE_",
                                                   "MODE_"))
                  and n not in ("FRAME_LIMIT", "STATE_MIN_LENGTH", "ACK_MIN_LENGTH")]
        missing = [n for n in needed if n not in lua]
        self.assertEqual(missing, [], "constants of the code the dissector lacks")

    def test_the_check_sees_a_difference(self):
        # A wrong value must not pass: the parser really reads the values.
        code = header_constants()
        self.assertEqual(code["LOADER_SET_OFFSET"], 0x08)
        self.assertEqual(code["APP_COMMAND_AT"], 8)
        self.assertEqual(code["APP_REPLY_TAG"], (0x2D, 0x04, 0x4E, 0x53))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    _source = args.source
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
