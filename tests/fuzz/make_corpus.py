#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/): valid frames and
settings files to start from. Run again after changing the frame format."""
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
