/* A small driver over the husky message base library, used by the peer
   tests to read and change Squish and JAM bases the way other FidoNet
   software does.
     smapi_driver dump squish|jam BASE          every message, field by field
     smapi_driver kill squish|jam BASE MSGN     kill message number MSGN
     smapi_driver add squish|jam|sdm BASE FROM TO SUBJECT CONTROL TEXT [ATTR]
                                                append one echomail message
                                                (sdm: BASE is a *.MSG folder)
     smapi_driver stepwise squish BASE SUBJECT TEXT
                                                append one message in the
                                                steps a tosser takes, waiting
                                                for a line on standard input
                                                after each: the message is
                                                opened (its index entry
                                                reserved), its header and
                                                control written, its text
                                                written, then it is closed;
                                                "step N" on standard output
                                                says where it waits (smapi
                                                takes no text in parts for
                                                JAM)
   Strings on the command line and in the output escape bytes below 0x20,
   from 0x7f on and the backslash as \xHH. Exit 1 on any failure. */
#include <huskylib/huskylib.h>
#include <smapi/msgapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put(const char *name, const byte *s, size_t n) {
  printf("%s=", name);
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < 0x20 || s[i] >= 0x7f || s[i] == '\\')
      printf("\\x%02x", s[i]);
    else
      putchar(s[i]);
  }
  putchar('\n');
}

static void put_field(const char *name, const byte *s, size_t width) {
  size_t n = 0;
  while (n < width && s[n]) ++n;
  put(name, s, n);
}

static size_t unescape(const char *in, byte *out) {
  size_t n = 0;
  while (*in) {
    if (in[0] == '\\' && in[1] == 'x' && in[2] && in[3]) {
      char hex[3] = {in[2], in[3], 0};
      out[n++] = (byte)strtoul(hex, NULL, 16);
      in += 4;
    } else {
      out[n++] = (byte)*in++;
    }
  }
  out[n] = 0;
  return n;
}

static void put_stamp(const char *name, const struct _stamp *s) {
  printf("%s=%04u-%02u-%02u %02u:%02u:%02u\n", name, 1980u + s->date.yr, (unsigned)s->date.mo, (unsigned)s->date.da,
         (unsigned)s->time.hh, (unsigned)s->time.mm, 2u * s->time.ss);
}

static int dump(MSGA *ha) {
  int rc = 0;
  dword num = MsgGetNumMsg(ha);
  printf("num=%lu high=%lu\n", (unsigned long)num, (unsigned long)MsgGetHighMsg(ha));
  for (dword i = 1; i <= num; ++i) {
    MSGH *m = MsgOpenMsg(ha, MOPEN_READ, i);
    if (!m) {
      printf("msg %lu openfail err=%d\n", (unsigned long)i, msgapierr);
      rc = 1;
      continue;
    }
    dword tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
    XMSG x;
    memset(&x, 0, sizeof x);
    byte *text = calloc(tl + 1, 1), *ctrl = calloc(cl + 1, 1);
    long got = (long)MsgReadMsg(m, &x, 0, tl, text, cl, ctrl);
    if (got < 0) {
      printf("msg %lu readfail err=%d\n", (unsigned long)i, msgapierr);
      rc = 1;
    } else {
      printf("msg %lu uid=%lu attr=0x%08lx\n", (unsigned long)i, (unsigned long)MsgMsgnToUid(ha, i),
             (unsigned long)x.attr);
      put_field("from", x.from, sizeof x.from);
      put_field("to", x.to, sizeof x.to);
      put_field("subj", x.subj, sizeof x.subj);
      printf("orig=%d:%d/%d.%d\n", x.orig.zone, x.orig.net, x.orig.node, x.orig.point);
      printf("dest=%d:%d/%d.%d\n", x.dest.zone, x.dest.net, x.dest.node, x.dest.point);
      put_stamp("written", &x.date_written);
      put_stamp("arrived", &x.date_arrived);
      put("ctrl", ctrl, strnlen((char *)ctrl, cl));
      put("text", text, strnlen((char *)text, (size_t)got));
    }
    free(text);
    free(ctrl);
    MsgCloseMsg(m);
  }
  return rc;
}

static int add(MSGA *ha, char **argv, int argc) {
  XMSG x;
  memset(&x, 0, sizeof x);
  byte *buf = malloc(strlen(argv[0]) + strlen(argv[1]) + strlen(argv[2]) + 3);
  unescape(argv[0], buf);
  strncpy((char *)x.from, (char *)buf, sizeof x.from - 1);
  unescape(argv[1], buf);
  strncpy((char *)x.to, (char *)buf, sizeof x.to - 1);
  unescape(argv[2], buf);
  strncpy((char *)x.subj, (char *)buf, sizeof x.subj - 1);
  free(buf);
  x.attr = argc > 5 ? strtoul(argv[5], NULL, 16) : MSGLOCAL;
  x.orig.zone = 2, x.orig.net = 5020, x.orig.node = 999;
  x.date_written.date.yr = 45, x.date_written.date.mo = 12, x.date_written.date.da = 24;
  x.date_written.time.hh = 6, x.date_written.time.mm = 30;
  x.date_arrived = x.date_written;
  byte *ctrl = malloc(strlen(argv[3]) + 1), *text = malloc(strlen(argv[4]) + 1);
  size_t cl = unescape(argv[3], ctrl), tl = unescape(argv[4], text);
  MSGH *m = MsgOpenMsg(ha, MOPEN_CREATE, 0);
  int rc = 1;
  if (m) {
    if (MsgWriteMsg(m, 0, &x, text, (dword)tl + 1, (dword)tl + 1, (dword)cl + 1, ctrl) == 0) rc = 0;
    MsgCloseMsg(m);
  }
  if (rc) fprintf(stderr, "add failed err=%d\n", msgapierr);
  free(ctrl);
  free(text);
  return rc;
}

static void step(int n) {
  char line[16];
  printf("step %d\n", n);
  fflush(stdout);
  if (!fgets(line, sizeof line, stdin)) exit(1);
}

static int stepwise(MSGA *ha, char **argv) {
  XMSG x;
  memset(&x, 0, sizeof x);
  strcpy((char *)x.from, "Stepwise");
  strcpy((char *)x.to, "All");
  strncpy((char *)x.subj, argv[0], sizeof x.subj - 1);
  x.attr = MSGLOCAL;
  x.orig.zone = 2, x.orig.net = 5020, x.orig.node = 998;
  x.date_written.date.yr = 45, x.date_written.date.mo = 12, x.date_written.date.da = 25;
  x.date_arrived = x.date_written;
  byte ctrl[] = "\001PID: stepwise";
  byte *text = malloc(strlen(argv[1]) + 1);
  dword tl = (dword)unescape(argv[1], text) + 1;
  MSGH *m = MsgOpenMsg(ha, MOPEN_CREATE, 0);
  if (!m) return 1;
  step(1);
  int rc = MsgWriteMsg(m, 0, &x, NULL, 0, tl, (dword)sizeof ctrl, ctrl) == 0 ? 0 : 1;
  step(2);
  if (rc == 0) rc = MsgWriteMsg(m, 1, NULL, text, tl, tl, 0, NULL) == 0 ? 0 : 1;
  step(3);
  if (MsgCloseMsg(m) != 0) rc = 1;
  free(text);
  return rc;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: smapi_driver dump|kill|add squish|jam|sdm BASE ...\n");
    return 2;
  }
  struct _minf mi;
  memset(&mi, 0, sizeof mi);
  mi.def_zone = 2;
  if (MsgOpenApi(&mi) != 0) return 2;
  word type = (word)((!strcmp(argv[2], "jam")   ? MSGTYPE_JAM
                      : !strcmp(argv[2], "sdm") ? MSGTYPE_SDM
                                                : MSGTYPE_SQUISH) |
                     MSGTYPE_ECHO);
  MSGA *ha = MsgOpenArea((byte *)argv[3], MSGAREA_NORMAL, type);
  if (!ha) {
    printf("openfail err=%d\n", msgapierr);
    return 1;
  }
  int rc = 2;
  if (!strcmp(argv[1], "dump")) {
    rc = dump(ha);
  } else if (!strcmp(argv[1], "kill") && argc > 4) {
    rc = MsgKillMsg(ha, strtoul(argv[4], NULL, 10)) == 0 ? 0 : 1;
  } else if (!strcmp(argv[1], "stepwise") && argc > 5) {
    rc = stepwise(ha, argv + 4);
  } else if (!strcmp(argv[1], "add") && argc > 8) {
    rc = add(ha, argv + 4, argc - 4);
  }
  MsgCloseArea(ha);
  MsgCloseApi();
  return rc;
}
