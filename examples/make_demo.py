#!/usr/bin/env python3
"""Writes demo.sfc, a small made-up ROM image for the README's demo run.

Every byte is written here by hand: a SuperFX routine, a 65816 routine that
starts it, and a byte table, a word table and a string for the data regions.
"""
import pathlib

SIZE = 0x8000
rom = bytearray(SIZE)


def put(offset, data):
    rom[offset:offset + len(data)] = bytes(data)


# SuperFX routine at 0x0000.
put(0x0000, [
    0xF1, 0x00, 0x01,        # iwt r1,#$0100
    0xA2, 0x10,              # ibt r2,#$10
    0x3D, 0xA3, 0x10,        # alt1; lms r3,($0020)
    0x3D, 0xA4, 0x11,        # alt1; lms r4,($0022)
    0x24, 0x13,              # move r3,r4
    0x3E, 0x54,              # alt2; add #$04
    0x3E, 0xF3, 0x00, 0x10,  # alt2; sm ($1000),r3
    0x2C, 0xB1,              # moves r12,r1
    0xD2,                    # inc r2
    0x3F, 0x62,              # alt3; cmp r2
    0x08, 0xFB,              # bne back to the inc
    0x4C,                    # plot
    0x3C,                    # loop
    0x01,                    # nop
    0x00,                    # stop
    0x01,                    # nop
])

# 65816 routine at 0x0100.
put(0x0100, [
    0xC2, 0x30,              # REP #$30
    0xA9, 0x34, 0x12,        # LDA #$1234
    0xA2, 0x00, 0x10,        # LDX #$1000
    0x8F, 0x00, 0x20, 0x7E,  # STA $7E2000
    0x9F, 0x00, 0x20, 0x7E,  # STA $7E2000,x
    0xE2, 0x20,              # SEP #$20
    0xA9, 0xFF,              # LDA #$FF
    0x54, 0x7E, 0x7F,        # MVN
    0xB7, 0x10,              # LDA [$10],y
    0xD0, 0xF7,              # BNE
    0x82, 0xE2, 0xFF,        # BRL
    0x18,                    # CLC
    0xA8,                    # TAY
    0x6B,                    # RTL
])

# Byte table at 0x0200: 40 steps of a triangle wave.
put(0x0200, [min(i, 40 - i) * 12 for i in range(40)])
# Word table at 0x0240: 16 squares.
put(0x0240, b"".join((i * i * 97).to_bytes(2, "little") for i in range(16)))
# Text at 0x0260.
put(0x0260, b"SUPERFX DEMO CARTRIDGE 'GSU'    ")

pathlib.Path(__file__).with_name("demo.sfc").write_bytes(rom)
