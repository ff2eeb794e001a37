#!/usr/bin/env python3
"""Wall time of `calendry eventkit:list-events` over one year of a generated vdir store, against
`khal list` over the same range in the same run (khal is the anchor).

Usage: calendry_bench.py <calendry binary> [--runs N] [--khal-runs N] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time
from datetime import datetime, timedelta, timezone

EVENTS = 5000
RECURRING = 200
CALENDARS = ["work", "team", "personal", "travel", "family"]
FIRST_DAY = datetime(2024, 1, 1, tzinfo=timezone.utc)
DAYS = 731  # two years
RANGE = ("2024-07-01", "2025-07-01")

VTIMEZONE = """BEGIN:VTIMEZONE\r
TZID:Europe/Berlin\r
BEGIN:DAYLIGHT\r
TZOFFSETFROM:+0100\r
TZOFFSETTO:+0200\r
TZNAME:CEST\r
DTSTART:19700329T020000\r
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r
END:DAYLIGHT\r
BEGIN:STANDARD\r
TZOFFSETFROM:+0200\r
TZOFFSETTO:+0100\r
TZNAME:CET\r
DTSTART:19701025T030000\r
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r
END:STANDARD\r
END:VTIMEZONE\r
"""


def stamp(moment):
    return moment.strftime("%Y%m%dT%H%M%S")


def event_text(index, rng):
    """One event file; the first RECURRING events repeat weekly in a named zone."""
    uid = f"bench-{index:05d}@example.com"
    day = FIRST_DAY + timedelta(days=rng.randrange(DAYS), hours=rng.randrange(7, 19))
    lines = [f"UID:{uid}", f"DTSTAMP:{stamp(FIRST_DAY)}Z", f"SUMMARY:Event {index}",
             f"LAST-MODIFIED:{stamp(FIRST_DAY)}Z", "STATUS:CONFIRMED"]
    zone = ""
    if index < RECURRING:
        day = FIRST_DAY + timedelta(days=rng.randrange(60), hours=rng.randrange(8, 17))
        zone = VTIMEZONE
        lines += [f"DTSTART;TZID=Europe/Berlin:{stamp(day)}",
                  f"DTEND;TZID=Europe/Berlin:{stamp(day + timedelta(minutes=30))}",
                  "RRULE:FREQ=WEEKLY"]
        if index % 4 == 0:
            lines.append(f"EXDATE;TZID=Europe/Berlin:{stamp(day + timedelta(weeks=30))}")
    else:
        lines += [f"DTSTART:{stamp(day)}Z", f"DTEND:{stamp(day + timedelta(hours=1))}Z"]
    if index % 3 == 0:
        lines += ["ORGANIZER;CN=Ada:mailto:ada@example.com",
                  "ATTENDEE;CN=Ada;PARTSTAT=ACCEPTED:mailto:ada@example.com",
                  "ATTENDEE;CN=Me;PARTSTAT=NEEDS-ACTION:mailto:me@example.com",
                  f"DESCRIPTION:Join: https://meet.google.com/bench-{index}"]
    body = "".join(line + "\r\n" for line in lines)
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmo//Bench//EN\r\n" + zone +
            "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\nEND:VCALENDAR\r\n")


def generate(root):
    rng = random.Random(20240101)
    for name in CALENDARS:
        os.makedirs(os.path.join(root, name))
        with open(os.path.join(root, name, "displayname"), "w") as f:
            f.write(name.title() + "\n")
    for index in range(EVENTS):
        calendar = CALENDARS[index % len(CALENDARS)]
        with open(os.path.join(root, calendar, f"event-{index:05d}.ics"), "w", newline="") as f:
            f.write(event_text(index, rng))


def timed(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start, done.stdout


def khal_config(work, store):
    path = os.path.join(work, "khal.conf")
    with open(path, "w") as f:
        f.write("[calendars]\n")
        for name in CALENDARS:
            f.write(f"[[{name}]]\npath = {os.path.join(store, name)}\ntype = calendar\n")
        f.write("[locale]\nlocal_timezone = UTC\ndefault_timezone = UTC\n"
                "timeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                "datetimeformat = %Y-%m-%dT%H:%M\nlongdatetimeformat = %Y-%m-%dT%H:%M\n"
                f"[sqlite]\npath = {os.path.join(work, 'khal.db')}\n")
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("calendry")
    parser.add_argument("--runs", type=int, default=3, help="calendry runs")
    parser.add_argument("--khal-runs", type=int, default=2, help="khal runs after the first")
    parser.add_argument("--keep", help="generate the store into this folder and keep it")
    args, _ = parser.parse_known_args()

    work = args.keep or tempfile.mkdtemp(prefix="calendry-bench-")
    store = os.path.join(work, "store")
    if os.path.exists(store):
        shutil.rmtree(store)
    generate(store)
    env = dict(os.environ, TZ="UTC", VELMO_CALENDAR_DIR=store,
               VELMO_CALENDAR_SELF_EMAILS="me@example.com", HOME=work, XDG_CONFIG_HOME=work,
               XDG_DATA_HOME=work, XDG_CACHE_HOME=work, LC_ALL="C.UTF-8")
    calendry_cmd = [args.calendry, "eventkit:list-events", "--from", RANGE[0] + "T00:00:00Z",
                    "--to", RANGE[1] + "T00:00:00Z"]
    ours = []
    for _ in range(args.runs):
        seconds, out = timed(calendry_cmd, env)
        ours.append(seconds)
    occurrences = out.count(b'"id":')
    print(f"store: {EVENTS} events ({RECURRING} weekly recurring) over two years; "
          f"range {RANGE[0]} to {RANGE[1]}: {occurrences} occurrences")
    print(f"calendry list-events: best {min(ours):.3f} s of {args.runs}")

    khal = shutil.which("khal")
    if khal is None:
        print("khal is not installed: no anchor, no ratio")
    else:
        khal_cmd = [khal, "-c", khal_config(work, store), "list", "--day-format", "",
                    "--format", "{start}|{title}", RANGE[0], RANGE[1]]
        first, _ = timed(khal_cmd, env)  # builds khal's cache of the store
        theirs = [timed(khal_cmd, env)[0] for _ in range(max(1, args.khal_runs))]
        best = min(theirs)
        print(f"khal list (anchor): first run {first:.3f} s (fills its cache), "
              f"best cached {best:.3f} s of {len(theirs)}")
        print(f"ratio calendry / khal cached: {min(ours) / best:.3f} (goal <= 0.25)")
        print(f"ratio calendry / khal first run: {min(ours) / first:.3f}")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
