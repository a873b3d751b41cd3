#!/usr/bin/python3
"""Builds SMS-DELIVER units with python-gammu, the independent encoder of the SMS reading tests.

Usage: encode_pdu.py SERVICE_CENTRE [NUMBER CODING TEXT_HEX]...
CODING is Default, Unicode or 8bit, with "/" and a message class to add one (Default/1), or
DefaultLong or UnicodeLong for a concatenated message (parts with a user-data header); TEXT_HEX is
the text as hex of its UTF-8 bytes (8bit: the bytes themselves). One line per message: the unit as
upper-case hex with the service-centre field in front (the parts of a concatenated message separated
by ","); or "ERROR" and the reason.
"""
import datetime
import sys

import gammu

CODINGS = {"Default": "Default_No_Compression", "Unicode": "Unicode_No_Compression", "8bit": "8bit"}


def deliver_fields(service_centre, number):
    return {
        "Number": number, "SMSC": {"Location": 0, "Number": service_centre},
        "DateTime": datetime.datetime(2026, 12, 14, 10, 1, 0), "Folder": 0, "Location": 0, "InboxFolder": 1,
        "State": "UnRead", "Type": "Deliver",
    }


def encode(service_centre, number, coding, text_hex):
    word, _, klass = coding.partition("/")
    raw = bytes.fromhex(text_hex)
    if word.endswith("Long"):
        parts = gammu.EncodeSMS({"Class": -1, "Unicode": word == "UnicodeLong",
                                 "Entries": [{"ID": "ConcatenatedTextLong", "Buffer": raw.decode("utf-8")}]})
        for part in parts:
            part.update(deliver_fields(service_centre, number))
        return ",".join(gammu.EncodePDU(part, Layout="Deliver").hex().upper() for part in parts)
    sms = deliver_fields(service_centre, number)
    sms.update({"Coding": CODINGS[word], "Text": raw if word == "8bit" else raw.decode("utf-8"),
                "Class": int(klass) if klass else -1})
    return gammu.EncodePDU(sms, Layout="Deliver").hex().upper()


def main():
    args = sys.argv[1:]
    service_centre, specs = args[0], args[1:]
    for i in range(0, len(specs) - 2, 3):
        try:
            print(encode(service_centre, *specs[i:i + 3]))
        except Exception as e:  # noqa: BLE001 - every failure is an answer of its own
            print("ERROR\t" + str(e).replace("\t", " ").replace("\n", " "))


if __name__ == "__main__":
    main()
