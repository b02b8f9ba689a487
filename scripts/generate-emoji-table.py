#!/usr/bin/env python3
"""Writes the emoji picker's catalogue table (src/gui/emoji/emojirows.inc).

Run by hand when the catalogue is to be rebuilt; the build never runs it, it
compiles the committed table. Inputs, both from Debian packages unpacked
anywhere (`apt-get download ruby-gemojione unicode-data` and `dpkg-deb -x`):

  generate-emoji-table.py GEMOJIONE_INDEX_JSON EMOJI_TEST_TXT DERIVED_AGE_TXT > src/gui/emoji/emojirows.inc

- the gemojione index (config/index.json) gives the rows: shortcode, code
  points and category;
- Unicode's emoji-test.txt gives the order inside each category (its groups
  and subgroups run from faces through people, animals, food, places,
  activities and objects to symbols, which is the order the picker shows);
- DerivedAge.txt confirms every character is from Unicode 9.0 or earlier.

The picker's catalogue is fixed: eight lists with 207, 160, 85, 139, 118,
180, 275 and 257 rows, set first and last rows, tone variants only for
fourteen sports figures, keycaps at rows 201-212 of the symbols, no
variation selector and no joiner in any row. Where the index differs from
that, the catalogue wins; every such change is listed below and printed on
standard error when the script runs.
"""

import json
import re
import sys

CATEGORIES = ["people", "nature", "food", "activity", "travel", "objects", "symbols", "flags"]
COUNTS = {"people": 207, "nature": 160, "food": 85, "activity": 139, "travel": 118,
          "objects": 180, "symbols": 275, "flags": 257}

# Names the catalogue uses where the index has another one.
RENAMES = {
    ":large_blue_circle:": ":blue_circle:",
    ":ten:": ":keycap_ten:",
    ":gay_pride_flag:": ":rainbow_flag:",
}
# Rows that move to another list than the index's: the rainbow flag closes the
# objects with the other flags; a comic symbol and a game symbol stand with the
# symbols.
MOVES = {":rainbow_flag:": "objects", ":dizzy:": "symbols", ":game_die:": "symbols"}
# Rows the catalogue leaves out besides the joined family and couple sequences
# (more than two code points) and the tone variants of every figure but the
# fourteen sports figures.
DROP_NAMES = set()
# Rows the index lacks.
ADDITIONS = []

TONE_BASES = [":horse_racing:", ":surfer:", ":rowboat:", ":swimmer:", ":basketball_player:", ":lifter:",
              ":bicyclist:", ":mountain_bicyclist:", ":cartwheel:", ":wrestlers:", ":water_polo:", ":handball:",
              ":juggling:", ":bath:"]

FIRST = {
    "people": [":grinning:", ":grin:", ":joy:"],
    "nature": [":see_no_evil:", ":hear_no_evil:", ":speak_no_evil:"],
    "food": [":grapes:", ":melon:", ":watermelon:"],
    "activity": [":space_invader:", ":levitate:", ":fencer:"],
    "travel": [":race_car:", ":motorcycle:", ":japan:"],
    "objects": [":skull_crossbones:", ":love_letter:", ":bomb:"],
    "symbols": [":eye_in_speech_bubble:", ":cupid:", ":heart:"],
}
LAST = {
    "people": [":closed_umbrella:", ":briefcase:"],
    "nature": [":tanabata_tree:", ":bamboo:"],
    "food": [":fork_and_knife:", ":spoon:"],
    "activity": [":clapper:", ":bow_and_arrow:"],
    "travel": [":rice_scene:", ":checkered_flag:"],
    "objects": [":triangular_flag_on_post:", ":crossed_flags:", ":flag_black:", ":flag_white:", ":rainbow_flag:"],
    "symbols": [":red_circle:", ":blue_circle:"],
}
KEYCAPS = [":hash:", ":asterisk:", ":zero:", ":one:", ":two:", ":three:", ":four:", ":five:", ":six:", ":seven:",
           ":eight:", ":nine:"]
KEYCAP_FIRST_ROW = 200  # zero-based: rows 201 to 212


def code_points(text):
    return [int(part, 16) for part in text.split("-") if part]


def load_order(path):
    """Position of each sequence (without FE0F) in emoji-test.txt."""
    order = {}
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if ";" not in line:
            continue
        points = tuple(cp for cp in code_points(line.split(";")[0].strip().replace(" ", "-")) if cp != 0xFE0F)
        order.setdefault(points, len(order))
    return order


def load_ages(path):
    ages = []
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        cps, age = [part.strip() for part in line.split(";")]
        first, _, last = cps.partition("..")
        ages.append((int(first, 16), int(last or first, 16), tuple(int(x) for x in age.split("."))))
    return ages


def age_of(cp, ages):
    for first, last, age in ages:
        if first <= cp <= last:
            return age
    return None


def main():
    index = json.load(open(sys.argv[1], encoding="utf-8"))
    order = load_order(sys.argv[2])
    ages = load_ages(sys.argv[3])

    rows = {category: [] for category in CATEGORIES}
    tones = {}
    for entry in index.values():
        name = RENAMES.get(entry["shortname"], entry["shortname"])
        points = [cp for cp in code_points(entry["unicode"]) if cp not in (0xFE0F, 0x200D)]
        category = MOVES.get(name, entry["category"])
        if category not in rows or name in DROP_NAMES or len(points) > 2:
            print("left out:", name, entry["category"], file=sys.stderr)
            continue
        tone = re.fullmatch(r"(:.+)_tone([1-5]):", name)
        if tone:
            tones.setdefault(tone.group(1) + ":", []).append((int(tone.group(2)), name, points))
            continue
        rows[category].append((name, points))
    for category, name, text in ADDITIONS:
        print("added:", name, category, file=sys.stderr)
        rows[category].append((name, code_points(text)))

    def position(row):
        return order.get(tuple(row[1]), 1 << 30), row[1]

    out = {}
    for category in CATEGORIES:
        listed = sorted(rows[category], key=position)
        if category == "flags":
            listed = sorted(rows[category], key=lambda row: row[0])
        else:
            by_name = {row[0]: row for row in listed}
            first = [by_name[name] for name in FIRST[category]]
            last = [by_name[name] for name in LAST[category]]
            pinned = set(FIRST[category]) | set(LAST[category])
            middle = [row for row in listed if row[0] not in pinned]
            if category == "symbols":
                keycaps = [by_name[name] for name in KEYCAPS]
                middle = [row for row in middle if row[0] not in KEYCAPS]
                at = KEYCAP_FIRST_ROW - len(first)
                # Keycaps follow ":registered:" and ":tm:"; the rows before
                # them keep their order, the rest close up behind them.
                before = [row for row in middle if row[0] not in (":registered:", ":tm:")][:at - 2]
                after = [row for row in middle if row not in before and row[0] not in (":registered:", ":tm:", ":keycap_ten:")]
                middle = before + [by_name[":registered:"], by_name[":tm:"]] + keycaps + [by_name[":keycap_ten:"]] + after
            listed = first + middle + last
        if category == "activity":
            with_tones = []
            for name, points in listed:
                with_tones.append((name, points))
                if name in TONE_BASES:
                    for _, tone_name, tone_points in sorted(tones[name]):
                        with_tones.append((tone_name, tone_points))
            listed = with_tones
        if len(listed) != COUNTS[category]:
            sys.exit("%s: %d rows, expected %d" % (category, len(listed), COUNTS[category]))
        for name, points in listed:
            for cp in points:
                age = age_of(cp, ages)
                if age is None or age > (9, 0):
                    sys.exit("%s is newer than Unicode 9.0" % name)
        out[category] = listed

    print("// Generated by scripts/generate-emoji-table.py from the gemojione emoji index")
    print("// (see LICENSE.gemojione beside this file). Edit the script, not this file.")
    for category in CATEGORIES:
        print("#define EMOJI_ROWS_%s \\" % category.upper())
        lines = []
        for name, points in out[category]:
            text = "".join("\\U%08X" % cp if cp > 0x7F else chr(cp) for cp in points)
            lines.append('    EMOJI_ROW("%s", u8"%s")' % (name, text))
        print(" \\\n".join(lines))
        print()


if __name__ == "__main__":
    main()
