#!/usr/bin/env python3
"""Writes demo.sfc, a small made-up SuperFX cartridge for the README's demo runs.

Every byte is written here by hand. The cartridge is laid out as a SuperFX
game's (LoROM, 32 KiB, bank $00 at $8000-$FFFF) and is complete enough to be
followed from its own header:

- 0x7FC0: the internal header: title, map mode, cartridge type (SuperFX), sizes
  and a checksum that matches, and the vectors: reset at $8300, NMI and IRQ
  at an RTI at $8350; the native COP and BRK vectors are $0000 and the
  emulation NMI vector $FFFF: unused.
- 0x0300: the reset code. It switches to native mode, sets the widths and the
  stack, sets the SuperFX's program bank (PBR, $3034) and starts it twice by
  writing R15: at $8400 with a 16-bit store to $301E, at $8000 with the low
  byte to $301E and the high byte to $301F. It waits for the chip each time in
  a subroutine at 0x0340, calls the routine at 0x0360 and ends in the main
  loop at 0x0100.
- 0x0360: starts the SuperFX at $8600, and after it stops, reads R15 and
  writes it back (LDX $301E / STX $301E): the SuperFX goes on after its stop.
- 0x0600: SuperFX code that draws a line: its `blt` goes to the instruction in
  the delay slot of a later `bra`, and after each of its first two `stop`s
  the 65816's restart goes on.
- 0x0400: SuperFX code that sums the byte table at 0x0200 in a `loop`, calls a
  routine at 0x0430 through `link` and tests the sum with a branch; every jump
  and branch has its delay slot.
- 0x0000 and 0x0100: the SuperFX routine and the 65816 main loop that
  demo.script lists, and at 0x0200 the byte table, a word table and a string.
"""
import pathlib

SIZE = 0x8000
rom = bytearray(SIZE)


def put(offset, data):
    rom[offset:offset + len(data)] = bytes(data)


# SuperFX routine at 0x0000 ($00:8000), started by the second write of R15.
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
    0x4C,                    # plot (the branch's delay slot)
    0x3C,                    # loop
    0x01,                    # nop (the loop's delay slot)
    0x00,                    # stop
    0x01,                    # nop (the stop's delay slot)
])

# 65816 main loop at 0x0100 ($00:8100), entered from the reset code.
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
    0x82, 0xE2, 0xFF,        # BRL back to the start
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

# Reset code at 0x0300 ($00:8300); the 65816 starts in emulation mode.
put(0x0300, [
    0x78,                    # SEI
    0x18,                    # CLC
    0xFB,                    # XCE: native mode, both widths still 8-bit
    0xC2, 0x10,              # REP #$10: 16-bit index registers
    0xA2, 0xFF, 0x1F,        # LDX #$1FFF
    0x9A,                    # TXS
    0x9C, 0x34, 0x30,        # STZ $3034: the SuperFX program bank (PBR) is $00
    0xC2, 0x20,              # REP #$20: 16-bit accumulator
    0xA9, 0x00, 0x84,        # LDA #$8400
    0x8D, 0x1E, 0x30,        # STA $301E: R15 = $8400, and the SuperFX starts
    0xE2, 0x20,              # SEP #$20
    0x20, 0x40, 0x83,        # JSR $8340: wait for it
    0xA9, 0x00,              # LDA #$00
    0x8D, 0x1E, 0x30,        # STA $301E: R15's low byte
    0xA9, 0x80,              # LDA #$80
    0x8D, 0x1F, 0x30,        # STA $301F: R15's high byte; the SuperFX starts at $8000
    0x20, 0x40, 0x83,        # JSR $8340
    0x20, 0x60, 0x83,        # JSR $8360: the line, drawn in passes
    0x5C, 0x00, 0x81, 0x00,  # JML $008100: the main loop
])

# Waiting for the SuperFX at 0x0340 ($00:8340): its GO flag in SFR ($3030).
put(0x0340, [
    0x08,                    # PHP
    0xE2, 0x20,              # SEP #$20
    0xAD, 0x30, 0x30,        # LDA $3030
    0x29, 0x20,              # AND #$20
    0xD0, 0xF9,              # BNE back to the LDA
    0x28,                    # PLP
    0x60,                    # RTS
])

# Every interrupt returns at once: 0x0350 ($00:8350).
put(0x0350, [0x40])          # RTI

# The line at 0x0360 ($00:8360), with 8-bit A and 16-bit X and Y: the SuperFX
# is started once with a constant and restarted after each stop by writing
# back to R15 the value read from it.
put(0x0360, [
    0xC2, 0x20,              # REP #$20
    0xA9, 0x00, 0x86,        # LDA #$8600
    0x8D, 0x1E, 0x30,        # STA $301E: R15 = $8600, and the SuperFX starts
    0xE2, 0x20,              # SEP #$20
    0x20, 0x40, 0x83,        # JSR $8340: wait for it
    0xAE, 0x1E, 0x30,        # LDX $301E: R15 where it stopped
    0x8E, 0x1E, 0x30,        # STX $301E: written back, it goes on
    0x20, 0x40, 0x83,        # JSR $8340
    0xAE, 0x1E, 0x30,        # LDX $301E
    0x8E, 0x1E, 0x30,        # STX $301E: and once more
    0x20, 0x40, 0x83,        # JSR $8340
    0x60,                    # RTS
])

# SuperFX code at 0x0400 ($00:8400): the sum of the byte table into r3.
put(0x0400, [
    0xF3, 0x00, 0x00,        # iwt r3,#$0000: the sum
    0xFE, 0x00, 0x82,        # iwt r14,#$8200: the ROM pointer, at the byte table
    0xAC, 0x28,              # ibt r12,#$28: 40 bytes
    0x2F, 0x1D,              # move r13,r15: the loop starts at the next instruction
    0xEF,                    # getb
    0xDE,                    # inc r14
    0x23,                    # with r3
    0x50,                    # add r0
    0x3C,                    # loop
    0x01,                    # nop (the loop's delay slot)
    0x94,                    # link #4: r11 = $8415, after the call's delay slot
    0xFF, 0x30, 0x84,        # iwt r15,#$8430: call
    0x01,                    # nop (the call's delay slot)
    0x23,                    # with r3
    0x3E,                    # alt2
    0x60,                    # sub #$00: the zero flag from the sum
    0x08, 0x03,              # bne over the next instruction
    0x01,                    # nop (the branch's delay slot)
    0xA0, 0xFF,              # ibt r0,#$FF: the sum was zero
    0x00,                    # stop
    0x01,                    # nop (the stop's delay slot)
])

# SuperFX routine at 0x0430 ($00:8430), called through link.
put(0x0430, [
    0x3E, 0xA3, 0x12,        # alt2; sms ($0024),r3: keep the sum
    0x9B,                    # jmp (r11): return
    0x01,                    # nop (the return's delay slot)
])

# SuperFX code at 0x0600 ($00:8600): a line from (r1,r2) to (r3,r4), by the
# longer of its two sides.
put(0x0600, [
    0xA1, 0x10,              # ibt r1,#$10: x0
    0xA2, 0x08,              # ibt r2,#$08: y0
    0xA3, 0x30,              # ibt r3,#$30: x1
    0xA4, 0x50,              # ibt r4,#$50: y1
    0x23,                    # with r3
    0x61,                    # sub r1: dx
    0x24,                    # with r4
    0x62,                    # sub r2: dy
    0xB3,                    # from r3
    0x3F,                    # alt3
    0x64,                    # cmp r4
    0x07, 0x09,              # blt YMajor ($861A): into the delay slot of the bra below
    0x01,                    # nop (the branch's delay slot)
    # XMajor:
    0x4C,                    # plot
    0x4C,                    # plot
    0xD2,                    # inc r2
    0x4C,                    # plot
    0x4C,                    # plot
    0xD2,                    # inc r2
    0x05, 0x09,              # bra LineEnd ($8623)
    # YMajor:
    0xB4,                    # from r4 (the bra's delay slot, and blt's target)
    0x3E,                    # alt2
    0x53,                    # add #3
    0x4C,                    # plot
    0xD2,                    # inc r2
    0x4C,                    # plot
    0xD2,                    # inc r2
    0x4C,                    # plot
    0xD2,                    # inc r2
    # LineEnd:
    0x00,                    # stop
    0x01,                    # nop (the stop's delay slot)
    # Restarted: a second pass in another colour.
    0xA0, 0x07,              # ibt r0,#7
    0x4E,                    # color
    0x4C,                    # plot
    0x00,                    # stop
    0x01,                    # nop
    # Restarted again: back to the corner.
    0xA1, 0x00,              # ibt r1,#0
    0xA2, 0x00,              # ibt r2,#0
    0x00,                    # stop
    0x01,                    # nop
])

# The internal header at 0x7FC0 ($00:FFC0).
HEADER = 0x7FC0
put(HEADER, b"GSUDIS DEMO CARTRIDGE")    # title, 21 bytes
put(HEADER + 0x15, [
    0x20,                    # map mode: LoROM, slow
    0x14,                    # cartridge type: ROM, SuperFX, RAM
    0x05,                    # ROM size: 32 KiB
    0x05,                    # RAM size: 32 KiB
    0x01,                    # country
    0x00,                    # developer
    0x00,                    # version
])
RTI = [0x50, 0x83]
UNUSED = [0x00, 0x00]
put(0x7FE4, UNUSED + UNUSED + RTI + RTI + [0x00, 0x00] + RTI)  # native COP, BRK, ABORT, NMI, -, IRQ
put(0x7FF4, RTI + [0x00, 0x00] + RTI + [0xFF, 0xFF] + [0x00, 0x83] + RTI)  # emulation COP, -, ABORT, NMI, RESET, IRQ/BRK

# The checksum: the sum of every byte, with the checksum and its complement in
# place (any pair that adds up to $FFFF adds $1FE to the sum).
put(HEADER + 0x1C, [0xFF, 0xFF, 0x00, 0x00])
checksum = sum(rom) & 0xFFFF
put(HEADER + 0x1C, (checksum ^ 0xFFFF).to_bytes(2, "little") + checksum.to_bytes(2, "little"))

pathlib.Path(__file__).with_name("demo.sfc").write_bytes(rom)
