#!/usr/bin/python3
"""Writes the language packs of the installation template from the table below.

home/languagepack.txt is the Korean pack, stored in EUC-KR; home/languagepacken.txt is the English
pack that LANGUAGE "en" selects. Add a text to both languages here and run the script again; the
texts with a %d or %s are format strings whose arguments the calling code supplies.
"""
import codecs
import os

# number: (Korean, English)
TEXTS = {
    1: ("EUC-KR", "EUC-KR"),  # character set named in encoded mail headers
    6: ("%s: %d자에서 %d자 사이로 입력하십시오. (현재 %d자)", "%s must be %d to %d characters long. (now %d)"),
    9: ("뒤로", "Back"),
    # collection from external POP3 accounts
    11: ("서버의 응답이 없거나 연결이 끊어졌습니다.", "The server did not answer or closed the connection."),
    12: ("메일함이 가득 찼습니다. (최대 %d통)", "The mailbox is full. (at most %d mails)"),
    13: ("외부 POP3 서버 %s 에 연결합니다", "Connecting to the external POP3 server %s"),
    14: ("연결에 실패했습니다.", "The connection failed."),
    15: ("연결 시간이 초과되었습니다.", "The connection timed out."),
    16: ("서버의 첫 응답이 올바르지 않습니다: %s", "The server's greeting is not valid: %s"),
    17: ("사용자 이름이 거부되었습니다: %s", "The user name was refused: %s"),
    18: ("비밀번호가 거부되었습니다: %s", "The password was refused: %s"),
    19: ("메일을 가져오는 중", "Receiving mails"),
    20: ("새 메일을 만들 수 없습니다. 잠시 후 다시 시도하십시오.", "A new mail cannot be created. Please try again later."),
    22: ("저장 용량을 초과했습니다. (한도 %d)", "The storage limit is exceeded. (limit %d)"),
    23: ("메일 %d통을 가져왔습니다.", "%d mails received."),
    24: ("메일을 가져오는 중 오류가 발생했습니다.", "An error occurred while receiving mails."),
    25: ("메일함이 가득 차서 가져오기를 멈췄습니다. (최대 %d통)", "Receiving stopped because the mailbox is full. (at most %d mails)"),
    # web requests and the administration console
    161: ("관리자 세션이 없거나 만료되었습니다. 다시 로그인하십시오.", "The administrator session is missing or has expired. Please log in again."),
    162: ("서버 설정을 저장하지 못했습니다.", "The server settings could not be saved."),
    176: ("변경 요청은 이 세션의 관리자 화면에서 보내야 합니다.", "Changes must be sent from a console form of this session."),
    177: ("이 관리자 화면은 아직 제공되지 않습니다.", "This console page is not available yet."),
    170: ("사용자 정보를 저장하지 못했습니다.", "The user information could not be saved."),
    171: ("파일을 올리지 못했습니다. (오류 %d)", "The upload failed. (error %d)"),
    181: ("관리자 아이디가 올바르지 않습니다.", "The administrator ID is not correct."),
    182: ("관리자 비밀번호가 올바르지 않습니다.", "The administrator password is not correct."),
    183: ("새 아이디를 입력하십시오.", "Please enter the new ID."),
    184: ("두 비밀번호가 비어 있거나 서로 다릅니다.", "The two passwords are empty or not the same."),
    210: ("서버를 다시 시작합니다.", "The server is restarting."),
    211: ("서버를 중지합니다.", "The server is stopping."),
    212: ("서버를 복구하여 다시 시작합니다.", "The server is recovering and restarting."),
    341: ("관리자 주소 목록이 가득 찼습니다.", "The administrator address list is full."),
    342: ("이미 등록된 주소입니다.", "This address is already listed."),
    343: ("삭제할 주소가 없습니다.", "There is no address to delete."),
    # request dispatch, web login and logout
    104: ("비밀번호가 올바르지 않습니다.", "The ID or the password is not correct."),
    135: ("사용자 정보를 읽을 수 없습니다. 관리자에게 문의하십시오.", "The user information cannot be read. Please ask the administrator."),
    138: ("웹메일을 사용할 수 없는 계정입니다.", "Webmail is not available for this account."),
    163: ("아이디가 없습니다. 다시 로그인하십시오.", "No ID was given. Please log in again."),
    164: ("다른 요청을 처리하고 있습니다. 잠시 후 다시 시도하십시오.", "Another request of this account is running. Please try again later."),
    165: ("사용이 중지된 계정입니다.", "This account is suspended."),
    166: ("승인을 기다리는 계정입니다.", "This account is waiting for approval."),
    167: ("사용할 수 없는 계정입니다.", "This account cannot be used."),
    168: ("로그인한 주소와 다른 곳에서 접속했습니다. 다시 로그인하십시오.", "You are connected from another address than at login. Please log in again."),
    169: ("알 수 없는 요청입니다. (%s)", "Unknown request. (%s)"),
    173: ("로그인 정보가 없거나 만료되었습니다. 다시 로그인하십시오.", "Your login has expired or is missing. Please log in again."),
    174: ("세션이 올바르지 않습니다. 다시 로그인하십시오.", "The session is not valid. Please log in again."),
    178: ("이 요청은 페이지의 양식으로만 보낼 수 있습니다.", "This request can only be sent from the page's own form."),
    180: ("사용자를 찾을 수 없거나 서버가 응답하지 않습니다.", "The user cannot be found or the server did not answer."),
    186: ("사용자 정보를 읽는 중 오류가 발생했습니다.", "An error occurred while reading the user information."),
    305: ("게시판을 열 수 없습니다.", "The board cannot be opened."),
    307: ("게시판이 사용 중입니다. 잠시 후 다시 시도하십시오.", "The board is busy. Please try again later."),
    323: ("이 게시판을 사용할 권한이 없습니다.", "You have no right to use this board."),
    # the default skin's login, index and message pages
    500: ("메일 로그인", "Mail login"),
    501: ("아이디", "ID"),
    502: ("비밀번호", "Password"),
    503: ("로그인", "Log in"),
    504: ("로그아웃", "Log out"),
    505: ("님, 환영합니다.", "welcome."),
    506: ("받은 메일", "Mails"),
    507: ("안 읽은 메일", "Unread"),
    508: ("사용 중인 용량 (KB)", "Space used (KB)"),
    509: ("알림", "Notice"),
    510: ("로그인 페이지로", "To the login page"),
    511: ("ko", "en"),
    # mail lists, folders and the read page
    10: ("기본", "Default"),
    30: ("메일을 읽을 수 없습니다.", "The mail cannot be read."),
    40: ("전체 메일함", "All folders"),
    41: ("받은 메일함", "Inbox"),
    42: ("보낸 메일함", "Sent"),
    43: ("지운 메일함", "Deleted"),
    44: ("임시 보관함", "Drafts"),
    45: ("스팸 메일함", "Spam"),
    51: ("전체", "All"),
    52: ("개인 주소록", "Private address book"),
    53: ("공용 주소록", "Common address book"),
    402: ("읽지 않음", "Not read yet"),
    520: ("메일함 목록", "Folders"),
    521: ("보낸 사람", "From"),
    522: ("제목", "Subject"),
    523: ("날짜", "Date"),
    524: ("크기", "Size"),
    525: ("이전", "Previous"),
    526: ("다음", "Next"),
    527: ("이동", "Go"),
    528: ("첨부 파일 있음", "Has attachments"),
    529: ("읽지 않은 메일", "Unread"),
    531: ("메일함", "Folder"),
    532: ("메일 수", "Mails"),
    533: ("새 메일", "New"),
    534: ("크기 (KB)", "Size (KB)"),
    535: ("받는 사람", "To"),
    536: ("전체 답장", "Reply to all"),
    537: ("첨부 파일", "Attachments"),
    538: ("원본 헤더", "Raw header"),
    539: ("원본 메일", "Raw source"),
    540: ("목록으로", "Back"),
    541: ("답장 주소", "Reply to"),
    # generated mails
    800: ("상대 서버의 응답:", "The remote server answered:"),
    801: ("[메일 서버 정책]", "[Mail server policy]"),
    802: ("보내신 메일을 다음 받는 사람에게 전달하지 못했습니다.", "Your mail could not be delivered to the following recipient."),
    803: ("새 메일이 도착했습니다.", "A new mail has arrived."),
    900: ("알 수 없는 오류입니다.", "Unknown error."),
    901: ("허용된 시간 안에 메일을 전달하지 못했습니다.", "The mail could not be delivered within the allowed time."),
    902: ("받는 사람의 도메인이 올바르지 않습니다.", "The recipient's domain is not valid."),
    903: ("상대 서버가 연결을 거부했습니다.", "The remote server refused the connection."),
    904: ("상대 서버가 HELO 명령을 거부했습니다.", "The remote server refused the HELO command."),
    905: ("상대 서버가 보내는 사람 또는 메일 전송을 거부했습니다.", "The remote server refused the sender or the mail data."),
    906: ("상대 서버가 받는 사람을 거부했습니다.", "The remote server refused the recipient."),
    907: ("상대 서버가 메일 내용을 거부했습니다.", "The remote server refused the mail content."),
    908: ("상대 서버의 서비스를 사용할 수 없습니다. (421)", "The remote service is not available. (421)"),
    909: ("받는 사람의 메일함을 지금 사용할 수 없습니다. (450)", "The recipient's mailbox is not available now. (450)"),
    910: ("상대 서버에서 처리 중 오류가 발생했습니다. (451)", "The remote server had a local error. (451)"),
    911: ("상대 서버의 저장 공간이 부족합니다. (452)", "The remote server has not enough storage. (452)"),
    912: ("상대 서버가 명령을 인식하지 못했습니다. (500)", "The remote server did not recognise the command. (500)"),
    913: ("명령 인자의 형식이 잘못되었습니다. (501)", "The command's arguments have a wrong format. (501)"),
    914: ("상대 서버가 지원하지 않는 명령입니다. (502)", "The remote server does not support the command. (502)"),
    915: ("명령의 순서가 잘못되었습니다. (503)", "The commands came in a wrong order. (503)"),
    916: ("상대 서버가 지원하지 않는 명령 인자입니다. (504)", "The remote server does not support the command's argument. (504)"),
    917: ("받는 사람의 메일함이 없거나 사용할 수 없습니다. (550)", "The recipient's mailbox does not exist or is not available. (550)"),
    918: ("받는 사람이 상대 서버에 없습니다. (551)", "The recipient is not local to the remote server. (551)"),
    919: ("받는 사람의 저장 용량을 초과했습니다. (552)", "The recipient's storage is exceeded. (552)"),
    920: ("메일함 이름이 허용되지 않습니다. (553)", "The mailbox name is not allowed. (553)"),
    921: ("상대 서버에서 전송에 실패했습니다. (554)", "The transaction failed at the remote server. (554)"),
    922: ("이 서버의 발송 정책에 따라 거부되었습니다.", "Refused by this server's sending policy."),
    923: ("보내는 사람의 발송 한도를 초과했습니다.", "The sender's sending limit is exceeded."),
}

HEADER = {
    "ko": "; 언어 팩: 한 줄에 하나씩 \"번호(세 자리) 텍스트\". EUC-KR로 저장합니다.\n",
    "en": "; Language pack: one text a line, \"NNN text\" (three-digit number, a blank, the text).\n",
}


def write(path, lang, encoding):
    index = 0 if lang == "ko" else 1
    lines = [HEADER[lang]]
    for number in sorted(TEXTS):
        lines.append("%03d %s\n" % (number, TEXTS[number][index]))
    with open(path, "wb") as f:
        f.write(codecs.encode("".join(lines), encoding))


def main():
    home = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "home")
    write(os.path.join(home, "languagepack.txt"), "ko", "euc_kr")
    write(os.path.join(home, "languagepacken.txt"), "en", "ascii")


if __name__ == "__main__":
    main()
