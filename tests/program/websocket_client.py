# WebSocket clients of the WebSocket channel tests, run by
# websocket_program_test: "lib" uses python3-websockets (permessage-deflate
# offered), the other commands a small RFC 6455 client written here.
#   websocket_client.py PORT lib USER PASSWORD
#   websocket_client.py PORT raw-refused        no credentials: the answer
#   websocket_client.py PORT raw-version8       version 8, then a plain request
#   websocket_client.py PORT raw-silent USER PASSWORD
#   websocket_client.py PORT raw-login USER PASSWORD
#                                               the answer's status line
#   websocket_client.py PORT chat               41 to 42 (two pages)
#   websocket_client.py PORT command USER PASSWORD JSON
#                                               one command, then a keep-alive
#                                               round trip (the command is done)
#   websocket_client.py PORT session-command COOKIE JSON
#                                               the same from a web session's
#                                               page ("session=...")
#   websocket_client.py PORT session-accounts COOKIE
#                                               "get-users" from a web session's
#                                               page, the answer read strictly
#                                               as JSON: each account's name and
#                                               chat state, or why it is no JSON
#   websocket_client.py PORT button DOMAIN TRUNK LINE FROM
#                                               the call button's page: an
#                                               anonymous upgrade, web-sdp-packet,
#                                               then web-endcall once answered
#   websocket_client.py PORT register USER PASSWORD DONE_FILE
#                                               sip-register, then holds the
#                                               channel until DONE_FILE exists
#   websocket_client.py PORT app-register USER PASSWORD TOKEN DONE_FILE
#                                               "port N" (its own port), then
#                                               sip-register with a push
#                                               token and holds the channel
#                                               as "register"
#   websocket_client.py PORT lib-watch USER PASSWORD JSON FRAMES_FILE DONE_FILE
#                                               as "watch", with python3-websockets
#   websocket_client.py PORT watch USER PASSWORD JSON FRAMES_FILE DONE_FILE
#                                               one command; "subscribed" once
#                                               it is done, then every text
#                                               frame (those the command
#                                               sent first), one a line, to
#                                               FRAMES_FILE until DONE_FILE
#                                               exists; then the channel closes
import asyncio
import base64
import json
import os
import socket
import sys

PORT = int(sys.argv[1])
# The Host of the requests: the domain the credentials are looked up in.
HOST = os.environ.get('WS_HOST', 'example.com')
LIMIT = 60


def basic(user, password):
    return 'Basic ' + base64.b64encode(('%s:%s' % (user, password)).encode()).decode()


def handshake(user=None, password=None, version=13, extra='', path='/ws'):
    s = socket.create_connection(('127.0.0.1', PORT), timeout=LIMIT)
    key = base64.b64encode(os.urandom(16)).decode()
    auth = 'Authorization: %s\r\n' % basic(user, password) if user else ''
    s.sendall(('GET %s HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n'
               'Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: %d\r\n%s%s\r\n' %
               (path, HOST, key, version, auth, extra)).encode())
    return s


def read_head(s):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b'\r\n\r\n')
    return head.decode(errors='replace'), rest


def send_frame(s, opcode, payload, mask=b'wxyz'):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, 'big')
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, 'big')
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


class reader:
    def __init__(self, s, rest=b''):
        self.s = s
        self.buffer = rest

    def need(self, n):
        while len(self.buffer) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                return False
            self.buffer += chunk
        return True

    # (opcode, payload) of the next server frame; None when the server
    # closed the connection.
    def frame(self):
        if not self.need(2):
            return None
        b0, b1 = self.buffer[0], self.buffer[1]
        n, at = b1 & 0x7f, 2
        if n == 126:
            if not self.need(4):
                return None
            n, at = int.from_bytes(self.buffer[2:4], 'big'), 4
        elif n == 127:
            if not self.need(10):
                return None
            n, at = int.from_bytes(self.buffer[2:10], 'big'), 10
        if b1 & 0x80:
            print('masked server frame')
        if not self.need(at + n):
            return None
        payload = self.buffer[at:at + n]
        self.buffer = self.buffer[at + n:]
        return b0 & 0x0f, payload


def text_frames_until(r, marker):
    out = []
    while True:
        f = r.frame()
        if f is None:
            return out
        if f[0] == 1:
            out.append(f[1].decode())
            if marker in out[-1]:
                return out


async def lib(user, password):
    import websockets
    # The Host header names the domain; the connection goes to loopback.
    async with websockets.connect('ws://%s:%d/ws' % (HOST, PORT), host='127.0.0.1', port=PORT, extra_headers={
            'Authorization': basic(user, password)}, open_timeout=LIMIT) as ws:
        print('extensions', [e.name for e in ws.extensions])
        # Long enough that the client really compresses it.
        await ws.send(json.dumps({'action': 'wskeepalive', 'pad': 'x' * 300}))
        print('answer', await asyncio.wait_for(ws.recv(), LIMIT))
        await ws.send('{"action":"wskeepalive"}')
        print('answer', await asyncio.wait_for(ws.recv(), LIMIT))
        pong = await ws.ping(b'abc')
        await asyncio.wait_for(pong, LIMIT)
        print('pong')
    print('closed', ws.close_code)


async def lib_watch(user, password, command, frames_file, done_file):
    import websockets
    async with websockets.connect('ws://%s:%d/ws' % (HOST, PORT), host='127.0.0.1', port=PORT, extra_headers={
            'Authorization': basic(user, password)}, open_timeout=LIMIT) as ws:
        print('open', flush=True)
        await ws.send(command)
        await ws.send('{"action":"wskeepalive"}')
        while 'wskeepalive' not in await asyncio.wait_for(ws.recv(), LIMIT):
            pass
        with open(frames_file, 'a') as out:
            out.write('subscribed\n')
            out.flush()
            waited = 0
            while not os.path.exists(done_file) and waited < LIMIT * 5:
                try:
                    frame = await asyncio.wait_for(ws.recv(), 1)
                except asyncio.TimeoutError:
                    waited += 1
                    continue
                except websockets.ConnectionClosed:
                    out.write('closed by the server\n')
                    break
                if isinstance(frame, str):
                    out.write(frame + '\n')
                    out.flush()
    print('closed', flush=True)


def record_frames(s, r, frames_file, done_file, first_line, line_of):
    """Appends first_line, then line_of(frame) for each frame that gives
    one, to frames_file until done_file exists (or the server closes);
    answers pings meanwhile, then closes and prints "closed"."""
    with open(frames_file, 'a') as out:
        out.write(first_line + '\n')
        out.flush()
        s.settimeout(1)
        waited = 0
        while not os.path.exists(done_file) and waited < LIMIT * 5:
            try:
                f = r.frame()
            except socket.timeout:
                waited += 1
                continue
            if f is None:
                out.write('closed by the server\n')
                break
            if f[0] == 9:
                send_frame(s, 10, f[1])
                continue
            line = line_of(f)
            if line is not None:
                out.write(line + '\n')
                out.flush()
    s.close()
    print('closed', flush=True)


def main():
    mode = sys.argv[2]
    if mode == 'lib-watch':
        asyncio.run(lib_watch(sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]))
        return
    if mode == 'lib':
        asyncio.run(lib(sys.argv[3], sys.argv[4]))
    elif mode == 'raw-refused':
        s = handshake()
        head, body = read_head(s)
        print(head.splitlines()[0])
        length = 0
        for line in head.splitlines():
            if line.lower().startswith('content-length:'):
                length = int(line.split(':', 1)[1])
        while len(body) < length:
            chunk = s.recv(4096)
            if not chunk:
                break
            body += chunk
        print(body.decode(errors='replace'))
    elif mode == 'raw-login':
        s = handshake(sys.argv[3], sys.argv[4])
        head, _ = read_head(s)
        print(head.splitlines()[0] if head else 'closed')
    elif mode == 'raw-version8':
        s = handshake('41', 'wp41', version=8)
        s.sendall(('GET /img/none.png HTTP/1.1\r\nHost: %s\r\n\r\n' % HOST).encode())
        head, _ = read_head(s)
        print(head.splitlines()[0])
    elif mode == 'raw-silent':
        s = handshake(sys.argv[3], sys.argv[4])
        head, rest = read_head(s)
        print(head.splitlines()[0])
        r = reader(s, rest)
        while True:
            f = r.frame()
            if f is None:
                print('removed')
                break
            print('frame', f[0])
    elif mode == 'chat':
        clients = {}
        for name, user in (('a', '41'), ('b1', '42'), ('b2', '42')):
            s = handshake(user, 'wp' + user)
            head, rest = read_head(s)
            print(name, head.splitlines()[0])
            clients[name] = (s, reader(s, rest))
        a = clients['a'][0]
        send_frame(a, 1, b'{"action":"chat","src":"43","dest":"42","message":"forged"}')
        send_frame(a, 1, b'{"action":"chat","src":"41","dest":"42","message":"hello \\"42\\""}')
        # One text split into fragments reaches the same way.
        payload = b'{"action":"chat","src":"41","dest":"42","message":"done"}'
        a.sendall(bytes([0x01, 0x80 | 20]) + b'\0\0\0\0' + payload[:20])
        a.sendall(bytes([0x80, 0x80 | (len(payload) - 20)]) + b'\0\0\0\0' + payload[20:])
        for name in ('b1', 'b2'):
            print(name, text_frames_until(clients[name][1], 'done'))
        # A wake-up that is not this account's is confirmed as not found.
        send_frame(a, 1, b'{"action":"fcm-reply","data":"[{\\"id\\":\\"5\\"}]","confirm":"true"}')
        send_frame(a, 1, b'{"action":"wskeepalive"}')
        print('a', text_frames_until(clients['a'][1], 'wskeepalive'))

    elif mode == 'command':
        s = handshake(sys.argv[3], sys.argv[4])
        head, rest = read_head(s)
        print(head.splitlines()[0])
        r = reader(s, rest)
        send_frame(s, 1, sys.argv[5].encode())
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        print(text_frames_until(r, 'wskeepalive'), flush=True)
    elif mode == 'session-command':
        # The page of a web session: its cookie instead of credentials.
        s = handshake(extra='Cookie: %s\r\n' % sys.argv[3])
        head, rest = read_head(s)
        print(head.splitlines()[0])
        r = reader(s, rest)
        send_frame(s, 1, sys.argv[4].encode())
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        print(text_frames_until(r, 'wskeepalive'), flush=True)
    elif mode == 'session-accounts':
        s = handshake(extra='Cookie: %s\r\n' % sys.argv[3])
        head, rest = read_head(s)
        print(head.splitlines()[0])
        r = reader(s, rest)
        send_frame(s, 1, b'{"action":"get-users"}')
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        for frame in text_frames_until(r, 'wskeepalive'):
            if 'domain-state' not in frame:
                continue
            try:
                state = json.loads(frame)
            except ValueError as e:
                print('no JSON:', e, frame)
                continue
            print(' '.join('%s:%s' % (a.get('account'), a.get('chatstatus')) for a in state.get('accounts', [])))
    elif mode == 'button':
        s = handshake(path='/usr_callbutton.htm')
        head, rest = read_head(s)
        print(head.splitlines()[0], flush=True)
        r = reader(s, rest)
        domain, trunk, line, caller = sys.argv[3:7]
        # "\\r\\n" in the argument stands for a real line break.
        caller = caller.encode().decode("unicode_escape")
        sdp = ('v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n'
               'm=audio 9 UDP/TLS/RTP/SAVPF 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n'
               'a=sendrecv\r\n')
        message = {'action': 'web-sdp-packet', 'domain': domain, 'trunk': trunk, 'line': line,
                   'callid': 'button-' + line, 'from': caller, 'sdp': {'sdp': sdp}}
        send_frame(s, 1, json.dumps(message).encode())
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        print(text_frames_until(r, 'wskeepalive'), flush=True)
        if len(sys.argv) > 7:
            # Once told (the file exists), hang up.
            while not os.path.exists(sys.argv[7]):
                s.settimeout(1)
                try:
                    f = r.frame()
                    if f and f[0] == 9:
                        send_frame(s, 10, f[1])
                except socket.timeout:
                    pass
            s.settimeout(LIMIT)
            end = dict(message, action='web-endcall')
            send_frame(s, 1, json.dumps(end).encode())
            send_frame(s, 1, b'{"action":"wskeepalive"}')
            print(text_frames_until(r, 'wskeepalive'), flush=True)
    elif mode == 'watch':
        s = handshake(sys.argv[3], sys.argv[4])
        head, rest = read_head(s)
        print(head.splitlines()[0], flush=True)
        r = reader(s, rest)
        send_frame(s, 1, sys.argv[5].encode())
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        # What the command itself sent comes before the keep-alive's answer.
        early = [t for t in text_frames_until(r, 'wskeepalive') if 'wskeepalive' not in t]
        record_frames(s, r, sys.argv[6], sys.argv[7], '\n'.join(['subscribed'] + early),
                      lambda f: f[1].decode(errors='replace') if f[0] == 1 else None)
    elif mode == 'session-watch':
        # The page of a web session kept open: its frames, and how it ends.
        s = handshake(extra='Cookie: %s\r\n' % sys.argv[3])
        head, rest = read_head(s)
        print(head.splitlines()[0], flush=True)
        r = reader(s, rest)
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        text_frames_until(r, 'wskeepalive')
        record_frames(s, r, sys.argv[4], sys.argv[5], 'opened',
                      lambda f: 'close %d' % int.from_bytes(f[1][:2], 'big') if f[0] == 8 else None)
    elif mode in ('register', 'app-register'):
        s = handshake(sys.argv[3], sys.argv[4])
        head, rest = read_head(s)
        print(head.splitlines()[0])
        r = reader(s, rest)
        if mode == 'register':
            done_file = sys.argv[5]
            send_frame(s, 1, b'{"action":"sip-register","useragent":"bad\\r\\nX-Injected: 1"}')
            send_frame(s, 1, b'{"action":"sip-register","useragent":"Browser/1"}')
        else:
            done_file = sys.argv[6]
            print('port %d' % s.getsockname()[1], flush=True)
            send_frame(s, 1, json.dumps({'action': 'sip-register', 'fcmtoken': sys.argv[5], 'device': 'device-1',
                                         'useragent': 'Browser/1'}).encode())
        send_frame(s, 1, b'{"action":"wskeepalive"}')
        print(text_frames_until(r, 'wskeepalive'), flush=True)
        s.settimeout(2)
        deadline = LIMIT * 2
        waited = 0
        while not os.path.exists(done_file) and waited < deadline:
            try:
                f = r.frame()
                if f and f[0] == 9:
                    send_frame(s, 10, f[1])
            except socket.timeout:
                waited += 2
        print('done')


main()
