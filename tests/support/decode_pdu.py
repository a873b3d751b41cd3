#!/usr/bin/python3
"""Decodes SMS PDUs with python-gammu, the independent decoder of the PDU tests.

Usage: decode_pdu.py [--sca] HEX...   (--sca: the PDUs that follow begin with a service-centre field)
One line per PDU, fields separated by TAB: "OK", the type, the number, the coding, the length, the
service centre's number and the text as hex of its UTF-8 bytes; or "ERROR" and the reason.
"""
import sys

import gammu


def main():
    sca = False
    for arg in sys.argv[1:]:
        if arg == "--sca":
            sca = True
            continue
        try:
            d = gammu.DecodePDU(bytes.fromhex(arg), SMSC=sca)
        except Exception as e:  # noqa: BLE001 - every failure is an answer of its own
            print("ERROR\t" + str(e).replace("\t", " ").replace("\n", " "))
            continue
        # With escape pairs python-gammu counts the text in septets and hands back what follows the
        # decoded characters too; they end at the first NUL ("@" decodes to itself, never to NUL).
        text = d["Text"].split("\x00")[0]
        print("\t".join(["OK", d["Type"], d["Number"], d["Coding"], str(d["Length"]), d["SMSC"]["Number"],
                         text.encode("utf-8").hex()]))


if __name__ == "__main__":
    main()
