"""The check of an unattended run's standard output with --json against the
contract of the stream: one JSON object per line and nothing else; every object
with "event", "time" and "device"; the events and their fields; the times never
going back; exactly one "result", last, whose "status" is the exit status."""
from case_table import Failure, check

STAGES = {"notice", "address", "status", "credentials", "confirm", "command", "waiting", "upload", "restart",
          "verify", "done"}
FIELDS = {"product_name", "software_version", "hardware_version", "serial_number", "mac_address"}
RESULT_KEYS = ["event", "time", "device", "local", "image_version", "before", "after", "outcome", "message",
               "seconds", "status"]
OUTCOMES = {"upgraded", "already current", "failed", "cancelled"}


def number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_fields(record, what):
    if record is None:
        return
    check(isinstance(record, dict) and set(record) == FIELDS, "%s holds the five fields" % what)
    check(all(isinstance(v, str) for v in record.values()), "%s fields are texts" % what)


def check_stream(stdout, device, status):
    """Returns the events, in order; raises Failure at the first breach."""
    import json
    lines = stdout.split("\n")
    check(lines[-1] == "", "standard output ends with a line break")
    events = []
    for number_of_line, line in enumerate(lines[:-1], 1):
        try:
            event = json.loads(line)
        except ValueError:
            raise Failure("line %d is not JSON: %r" % (number_of_line, line[:200]))
        if not isinstance(event, dict):
            raise Failure("line %d is not an object" % number_of_line)
        events.append(event)
    check(events, "the stream holds events")
    last_time = 0.0
    for event in events:
        kind = event.get("event")
        if kind not in ("stage", "progress", "message", "result"):
            raise Failure("unknown event %r" % kind)
        if not number(event.get("time")) or event["time"] < last_time:
            raise Failure("time %r missing or going back" % event.get("time"))
        if round(event["time"], 3) != event["time"]:
            raise Failure("time %r finer than a millisecond" % event["time"])
        last_time = event["time"]
        if event.get("device") != device:
            raise Failure("device %r (expected %r)" % (event.get("device"), device))
        if kind == "stage":
            if set(event) != {"event", "time", "device", "stage"} or event["stage"] not in STAGES:
                raise Failure("bad stage event %r" % event)
        elif kind == "progress":
            if (set(event) != {"event", "time", "device", "stage", "done", "total"} or
                    event["stage"] not in ("upload", "restart") or not isinstance(event["done"], int) or
                    not isinstance(event["total"], int) or not 0 <= event["done"] <= event["total"]):
                raise Failure("bad progress event %r" % event)
        elif kind == "message":
            if (set(event) != {"event", "time", "device", "text", "title"} or
                    not isinstance(event["text"], str) or not isinstance(event["title"], str)):
                raise Failure("bad message event %r" % event)
    results = [e for e in events if e["event"] == "result"]
    check(len(results) == 1 and events[-1]["event"] == "result", "exactly one result, the last line")
    result = results[0]
    check(list(result) == RESULT_KEYS, "result keys %s" % list(result))
    check(result["status"] == status, "result status %r equals the exit status %d" % (result["status"], status))
    outcome = result["outcome"]
    check(outcome in OUTCOMES or outcome.startswith("restarted but reports "), "outcome %r" % outcome)
    check(result["local"] is None or isinstance(result["local"], str), "local is a text or null")
    check(result["message"] is None or isinstance(result["message"], str), "message is a text or null")
    check_fields(result["before"], "before")
    check_fields(result["after"], "after")
    check(isinstance(result["seconds"], dict) and set(result["seconds"]) <= STAGES and
          all(number(v) and v >= 0 for v in result["seconds"].values()), "seconds per stage")
    met = {e["stage"] for e in events if e["event"] == "stage"}
    check(set(result["seconds"]) == met, "seconds for exactly the stages met")
    if not met:
        check(result["before"] is None and result["after"] is None, "no fields without a stage")
    return events
