#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/): valid frames, settings
files and test records to start from. Run again after changing the frame or record format."""
import json
import os
import struct


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(cmd, payload):
    # "QLTF", reserved 0, command, CRC-16/MODBUS over length and payload, length, payload;
    # integers big-endian.
    length = struct.pack(">H", len(payload))
    return b"QLTF" + bytes([0, cmd]) + struct.pack(">H", crc16(length + payload)) + length + payload


LOGIN = frame(1, b"dev001\0")
AUTH = frame(3, bytes(16))
HEARTBEAT = frame(6, b"")
REPORTS = [frame(5, struct.pack(">IIBbB", i, 7 + i, 0x95, -60, 3) + bytes([0, 0xFA, 0x37 + i])) for i in range(3)]


def write(target, name, data):
    os.makedirs(os.path.join("corpus", target), exist_ok=True)
    with open(os.path.join("corpus", target, name), "wb") as f:
        f.write(data)


def stream_steps(data):
    # fuzz_session reads "op 0, length-1, bytes" as a piece of the byte stream.
    out = b""
    for at in range(0, len(data), 64):
        piece = data[at:at + 64]
        out += bytes([0, len(piece) - 1]) + piece
    return out


os.chdir(os.path.dirname(os.path.abspath(__file__)))
write("fuzz_frame_reader", "login_heartbeat", b"\x05" + LOGIN + HEARTBEAT)
write("fuzz_frame_reader", "reports_with_garbage", b"\x11" + b"xxQLT" + b"".join(REPORTS) + b"QLTF\0\x05\xff\xff")
write("fuzz_report", "reading", REPORTS[0][10:])
write("fuzz_report", "not_connected", struct.pack(">IIBbB", 0, 9, 0xF0, 16, 3) + bytes([0x12, 0x34, 0x80]))
write("fuzz_report", "low_battery", struct.pack(">IIBbB", 0, 0xFFFFFFFF, 1, -1, 3) + bytes([0, 0, 0x81]))
# Log in, answer rightly (op 7), report, heartbeat, tick (op 4), hang up (op 5).
write("fuzz_session", "login_and_report", stream_steps(LOGIN) + b"\x07" + stream_steps(b"".join(REPORTS) + HEARTBEAT) + b"\x04\x05")
write("fuzz_session", "wrong_digest", stream_steps(LOGIN + AUTH) + b"\x04" * 10 + b"\x06")
# A wrong digest paces the address 1 s: the next login waits; 1.024 s later (op 3, 128 ms
# per step of its byte + 1) it is answered; a second wrong digest paces it 2 s, answered
# after two more steps of 1.024 s; then the right answer.
LATER = b"\x03\x07"
write("fuzz_session", "paced_login", stream_steps(LOGIN + AUTH + LOGIN) + LATER + stream_steps(AUTH + LOGIN) + LATER * 2 + b"\x07")
write("fuzz_settings", "plain", b"; comment\n[device]\npassword=531642\n")
write("fuzz_settings", "protected", b"[device]\npassword_protected=AQIDBAUGBwg=\n[other]\npassword=x\n")
write("fuzz_settings", "base64", b"Zm9vYmFy")


TX_FIELDS = ["t_ms", "t_last_ms", "reports", "readings", "faults", "temperature_min", "temperature_max",
             "temperature_last", "humidity_min", "humidity_max", "humidity_last", "battery_min", "battery_max",
             "battery_last", "rssi_min", "rssi_max", "rssi_last", "gap_max_ms"]
LINK_FIELDS = ["t_ms", "t_last_ms", "events", "heartbeats", "gap_min_ms", "gap_max_ms", "gap_last_ms",
               "authentications", "ends_link_timeout", "ends_peer_closed", "ends_receive_error",
               "ends_peer_not_reading", "ends_stop", "ends_replaced", "dropped_bad_checksum",
               "dropped_length_out_of_range", "dropped_unknown_command", "dropped_report_too_short"]


def transmitter(tid, quiet_after):
    # Reports every second until quiet_after, the last one low on battery.
    points = [[t * 1000, t * 1000, 1, 1, 0, 21.5 + t / 10, 21.5 + t / 10, 21.5 + t / 10, 40, 40, 40,
               90 - t, 90 - t, 90 - t, -60, -60, -60, 1000 if t else 0] for t in range(quiet_after)]
    return {"id": tid, "reports": quiet_after, "first_seen": "2026-03-01T14:02:11.000+08:00",
            "last_seen": "2026-03-01T14:02:1%d.000+08:00" % (quiet_after + 0),
            "last": {"battery": 90 - quiet_after, "rssi": -60, "status": "reading", "temperature": 21.8, "humidity": 40},
            "readings": quiet_after, "temperature_min": 21.5, "temperature_max": 21.8, "humidity_min": 40,
            "humidity_max": 40, "battery_min": 90 - quiet_after, "sensor_faults": 0, "low_battery": 0,
            "rssi_min": -60, "rssi_max": -60, "longest_silence_s": 9 - quiet_after,
            "series": {"bucket_ms": 0, "events": quiet_after, "fields": TX_FIELDS, "points": points}}


RECORD = {
    "tool": "vorstal-cli", "version": "1.0.0", "device": "dev001", "port": 8800, "serial": "K70-0042",
    "station": "line4", "operator": "Li Wei", "plan": {"file": "/plans/k70.toml", "sha256": "ab" * 32},
    "gateway_address": "127.0.0.1", "started": "2026-03-01T14:02:10.500+08:00",
    "ended": "2026-03-01T14:02:20.500+08:00", "ended_by": "violation", "verdict": "fail",
    "violated": "max-report-gap",
    "checks": [
        {"name": "expect-ids", "limit": [1, 2, 3], "observed": [1, 2], "outcome": "fail", "message": "3 never heard"},
        {"name": "min-battery", "limit": 30, "observed": 85, "outcome": "pass", "message": "lowest 85 %"},
        {"name": "max-report-gap", "limit": 2.0, "observed": 6.0, "outcome": "fail", "message": "2 silent 6 s"},
        {"name": "no-sensor-faults", "limit": True, "observed": None, "outcome": "pass", "message": "none"}],
    "link": {"connections_accepted": 1, "heartbeats": 3, "data_reports": 7, "bytes_received": 420,
             "frames_dropped": {"bad_checksum": 1, "length_out_of_range": 0},
             "link_ends": {"stop": 1, "peer_closed": 0},
             "series": {"bucket_ms": 0, "events": 2, "fields": LINK_FIELDS,
                        "points": [[0, 0, 1, 0, None, None, None, 1] + [0] * 10,
                                   [3000, 3000, 1, 1, 3000, 3000, 3000, 0] + [0] * 6 + [1, 0, 0, 0]]}},
    "links": [{"connection": 1, "connected": "2026-03-01T14:02:10.600+08:00",
               "authenticated": "2026-03-01T14:02:10.700+08:00", "ended": "2026-03-01T14:02:20.500+08:00",
               "end_cause": "stop", "frames_dropped": {"bad_checksum": 1},
               "heartbeat_gaps": {"count": 2, "min_ms": 3000, "mean_ms": 3000, "max_ms": 3000},
               "address": "127.0.0.1"}],
    "links_not_kept": 0,
    "transmitters": [transmitter(1, 5), transmitter(2, 3)],
}
# The same record with values of other types where the report reads them.
ODD = dict(RECORD, port="8800", links=[1, {"connection": "1"}], link={"frames_dropped": {"<b>": "x"}},
           transmitters=[{"id": "7"}, {"id": 8, "series": {"fields": {}, "points": [[1e300], "x"]}}])
write("fuzz_record", "record", json.dumps(RECORD, separators=(",", ":")).encode())
write("fuzz_record", "odd_types", json.dumps(ODD, separators=(",", ":")).encode())
