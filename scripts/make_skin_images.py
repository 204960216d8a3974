#!/usr/bin/python3
"""Draws the small GIF images of the console pages (buttons, arrows, tree icons and title bars).
The web role serves /images/root* and /images/mid* from home/skin/common/images/ and every other
image from the client's skin, so root* and mid* images go there and the rest into
home/skin/wow_coolwind/images/. The
images are committed; run this again after adding one to IMAGES below.

Buttons and titles carry a word, drawn once per language pack: the Korean one (NanumGothic Bold,
Debian package fonts-nanum, through python3-pil) is the image itself, the English one (a 5x7 pixel
font) its twin under images/en/, which the web role serves instead while LANGUAGE is "en".

usage: make_skin_images.py
"""
import os
import struct

from PIL import Image, ImageDraw, ImageFont

KOREAN_FONT = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf"

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "?": ["01110", "10001", "00001", "00010", "00100", "00000", "00100"],
    " ": ["00000"] * 7,
}
# Palette: 0 background, 1 ink, 2 fill, 3 border.
BUTTON = [(0xF4, 0xF6, 0xFA), (0x1F, 0x3A, 0x68), (0xD6, 0xE2, 0xF5), (0x5B, 0x7D, 0xB8)]
TITLE = [(0xFF, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF), (0x3B, 0x5B, 0x94), (0x2A, 0x45, 0x78)]
ICON = [(0xFF, 0xFF, 0xFF), (0x40, 0x40, 0x40), (0xF2, 0xC1, 0x4E), (0x9A, 0x74, 0x1E)]


def blank(w, h, colour=0):
    return [[colour] * w for _ in range(h)]


def boxed(glyphs, gw, gh, palette, height, pad):
    """A bordered box of the given height holding glyph rows (strings of '1' and '0')."""
    width = max(gw + 2 * pad, height)
    px = blank(width, height, 2)
    for x in range(width):
        px[0][x] = px[height - 1][x] = 3
    for y in range(height):
        px[y][0] = px[y][width - 1] = 3
    x0 = (width - gw) // 2
    y0 = (height - gh) // 2
    for y, row in enumerate(glyphs):
        for x, bit in enumerate(row):
            if bit == "1":
                px[y0 + y][x0 + x] = 1
    return px, palette


def text_box(word, palette, height=18, pad=6):
    rows = ["".join(FONT[ch][y] + "0" for ch in word)[:-1] for y in range(7)]
    return boxed(rows, len(word) * 6 - 1, 7, palette, height, pad)


def korean_box(word, palette, height=18, pad=6):
    font = ImageFont.truetype(KOREAN_FONT, 12)
    left, top, right, bottom = font.getbbox(word)
    im = Image.new("L", (right - left, bottom - top), 0)
    ImageDraw.Draw(im).text((-left, -top), word, font=font, fill=255)
    px = im.load()
    rows = ["".join("1" if px[x, y] > 100 else "0" for x in range(im.size[0])) for y in range(im.size[1])]
    return boxed(rows, im.size[0], im.size[1], palette, height, pad)


def word(english, korean, palette, height=18, pad=6):
    """A word image: drawn by language ("ko" the image, "en" its twin)."""
    return {"ko": lambda: korean_box(korean, palette, height, pad),
            "en": lambda: text_box(english, palette, height, pad)}


def folder(w=14, h=20, open_=False):
    px = blank(w, h)
    top = 6
    for x in range(1, 6):
        px[top - 1][x] = 3
    for y in range(top, top + 9):
        for x in range(0, w):
            px[y][x] = 3 if y in (top, top + 8) or x in (0, w - 1) else (2 if not open_ or y > top + 2 else 0)
    return px, ICON


def card(w=14, h=20):
    px = blank(w, h)
    for y in range(4, 16):
        for x in range(1, 13):
            px[y][x] = 3 if y in (4, 15) or x in (1, 12) else 2
    for x in range(4, 10):
        px[8][x] = 1
        px[11][x] = 1
    return px, ICON


def sign(plus, w=9, h=9):
    px = blank(w, h)
    for i in range(w):
        px[0][i] = px[h - 1][i] = px[i][0] = px[i][w - 1] = 3
    for i in range(2, w - 2):
        px[h // 2][i] = 1
        if plus:
            px[i][w // 2] = 1
    return px, ICON


def arrow(left, on, w=12, h=12):
    px = blank(w, h)
    ink = 1 if on else 3
    for y in range(h):
        span = min(y, h - 1 - y)
        for k in range(span + 1):
            x = (w - 4 - k) if left else (3 + k)
            px[y][x] = ink
    return px, BUTTON if on else [(0xFF, 0xFF, 0xFF), (0x1F, 0x3A, 0x68), (0xFF, 0xFF, 0xFF), (0xB0, 0xB0, 0xB0)]


def envelope(fill, mark=None, w=14, h=14):
    """A letter of the delivery-status page in the colour of its state; mark "x" crosses it out,
    "!" puts a bar beside it, "v" a tick on it."""
    px = blank(w, h)
    for y in range(3, h - 2):
        for x in range(0, w):
            px[y][x] = 3 if y in (3, h - 3) or x in (0, w - 1) else 2
    for k in range(1, w // 2):
        px[3 + min(k, h - 6)][k] = 1
        px[3 + min(k, h - 6)][w - 1 - k] = 1
    if mark == "x":
        for k in range(h):
            px[k][min(k, w - 1)] = 1
            px[k][max(w - 1 - k, 0)] = 1
    elif mark == "v":
        for k in range(4):
            px[7 + k][3 + k] = 1
        for k in range(6):
            px[10 - k][7 + k if 7 + k < w else w - 1] = 1
    return px, [(0xFF, 0xFF, 0xFF), (0x30, 0x30, 0x30), fill, (0x50, 0x50, 0x50)]


def lzw(indices, min_size=2):
    """GIF LZW with a clear code before every few codes, so the code size never grows."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for i, v in enumerate(indices):
        if i % 2 == 0:
            emit(clear)
        emit(v)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(px, palette):
    h, w = len(px), len(px[0])
    head = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x81, 0, 0)
    table = b"".join(bytes(c) for c in palette)
    data = lzw([v for row in px for v in row])
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    image = b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes([2]) + blocks + b"\x00"
    return head + table + image + b";"


IMAGES = {
    "rootbutsearch.gif": word("SEARCH", "검색", BUTTON),
    "rootbutsave.gif": word("SAVE", "저장", BUTTON),
    "rootbutok.gif": word("OK", "확인", BUTTON),
    "rootimg13.gif": word("CREATE", "만들기", BUTTON),
    "rootimg28.gif": word("RENAME", "이름 바꾸기", BUTTON),
    "rootimg30.gif": word("ACCOUNT", "계정", BUTTON),
    "rootimg31.gif": word("BACK", "뒤로", BUTTON),
    "rooticon04.gif": lambda: text_box("?", BUTTON, 16, 4),
    "rooticon05.gif": lambda: text_box("X", BUTTON, 16, 4),
    "rootheadtitle02x02.gif": word("GROUPS", "그룹", TITLE, 24, 12),
    "rootheadtitle02x01x02.gif": word("ACCOUNT GROUP", "계정 그룹", TITLE, 24, 12),
    "rootheadtitle02x04.gif": word("MAIL IMPORT", "메일 가져오기", TITLE, 24, 12),
    "rootheadtitle02x05.gif": word("MID ADMINISTRATORS", "중간 관리자", TITLE, 24, 12),
    "rootheadtitle02x05x02.gif": word("BOARD GROUP ACCOUNTS", "게시판 그룹 계정", TITLE, 24, 12),
    "midtitleuser.gif": word("USERS", "사용자", TITLE, 24, 12),
    "midtitleskin.gif": word("GROUP LOOK", "그룹 꾸미기", TITLE, 24, 12),
    "midtitlenotice.gif": word("NOTICE", "공지", TITLE, 24, 12),
    "fold.gif": lambda: folder(),
    "newletteroff.gif": lambda: envelope((0xE8, 0xE8, 0xE8), None, 15, 11),
    "icon_ingmail.gif": lambda: envelope((0xF2, 0xC1, 0x4E)),
    "sendmail.gif": lambda: envelope((0xB8, 0xD8, 0xF8)),
    "okmail.gif": lambda: envelope((0xB8, 0xE8, 0xB8), "v"),
    "warnmail.gif": lambda: envelope((0xF4, 0x9A, 0x9A)),
    "cancelmail.gif": lambda: envelope((0xD0, 0xD0, 0xD0), "x"),
    "but_delete_s.gif": word("DEL", "삭제", BUTTON, 16, 4),
    "rootfolderoff.gif": lambda: folder(),
    "addressbook.gif": lambda: card(),
    "rootplus.gif": lambda: sign(True),
    "rootminus.gif": lambda: sign(False),
    "rootleft_on.gif": lambda: arrow(True, True),
    "rootleft_off.gif": lambda: arrow(True, False),
    "rootright_on.gif": lambda: arrow(False, True),
    "rootright_off.gif": lambda: arrow(False, False),
    "rooticon17.gif": word("CAL", "달력", BUTTON, 16, 2),
    "roottitlecalmemo.gif": word("MEMO", "메모", TITLE, 24, 12),
    "mid_cal_btn_01_d.gif": word("MODE", "보기", BUTTON),
    "mid_cal_btn_02_d.gif": word("TODAY", "오늘", BUTTON),
    "mid_cal_btn_03_d.gif": word("MEMO", "메모", BUTTON),
    "mid_cal_btn_04_d.gif": word("MAIL", "메일", BUTTON),
    "mid_cal_btn_05_d.gif": word("DELETE", "삭제", BUTTON),
    "midbutsubmit.gif": word("SAVE", "저장", BUTTON),
    "midbutdelete.gif": word("DELETE", "삭제", BUTTON),
    "midbutdownload.gif": word("DOWN", "받기", BUTTON),
    "midbutupload.gif": word("UPLOAD", "올리기", BUTTON),
    "midtitlemailing.gif": word("MAILING", "메일링", TITLE, 24, 12),
    "rootheadtitle04x02.gif": word("BOARDS", "게시판", TITLE, 24, 12),
    "midtitleboard.gif": word("BOARDS", "게시판", TITLE, 24, 12),
}


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, draw in sorted(IMAGES.items()):
        skin = "common" if name.startswith(("root", "mid")) else "wow_coolwind"
        folder_ = os.path.join(top, "home", "skin", skin, "images")
        drawn = draw if isinstance(draw, dict) else {"ko": draw}
        for lang, paint in drawn.items():
            out = folder_ if lang == "ko" else os.path.join(folder_, lang)
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, name), "wb") as f:
                f.write(gif(*paint()))


if __name__ == "__main__":
    main()
