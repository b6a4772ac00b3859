#!/usr/bin/env python3
"""Translates the classes of a jar into smali, the dex assembler's text, for the release check's
app (Debian has no d8 or dx). Names, access flags and descriptors of classes, fields and methods
carry over exactly, which is what the check reads back from the dex; method bodies are translated
for straight-line code only (loads, constants, field access, calls, returns: what the check's
app class and the host class compile to, shrunk). Any other instruction stops the translation
with its name, so that nothing is silently dropped.

Each operand-stack slot k becomes register vk, and local variable i the register after the
stack's, so that a call's arguments, consecutive on the stack, are consecutive registers for an
invoke/range.

Usage: class_to_smali.py IN.jar OUT_DIR
"""

import struct
import sys
import zipfile
from pathlib import Path

ACC = [(0x0001, "public"), (0x0002, "private"), (0x0004, "protected"), (0x0008, "static"),
       (0x0010, "final"), (0x0020, "synchronized"), (0x0040, "volatile"), (0x0080, "transient"),
       (0x0100, "native"), (0x0200, "interface"), (0x0400, "abstract"), (0x1000, "synthetic"),
       (0x4000, "enum")]


class Unsupported(Exception):
    pass


def flags(bits, method=False):
    words = []
    for bit, word in ACC:
        if bits & bit:
            if method and bit == 0x0020:
                word = "declared-synchronized"
            if method and bit in (0x0040, 0x0080):
                word = {0x0040: "bridge", 0x0080: "varargs"}[bit]
            if not method and bit == 0x0020:
                continue  # ACC_SUPER: no dex counterpart
            words.append(word)
    return " ".join(words)


class ClassFile:
    """ClassFile reads the parts of a class file that the translation needs."""

    def __init__(self, data):
        self.d = data
        self.pos = 10
        n = self.u2(8)
        self.cp = [None] * n
        i = 1
        while i < n:
            tag = data[self.pos]
            self.pos += 1
            if tag == 1:
                ln = self.u2()
                self.cp[i] = ("utf8", data[self.pos:self.pos + ln].decode("utf-8"))
                self.pos += ln
            elif tag in (3, 4):
                self.cp[i] = ("int" if tag == 3 else "float", self.u4())
            elif tag in (5, 6):
                self.cp[i] = ("long", data[self.pos:self.pos + 8])
                self.pos += 8
                i += 1
            elif tag in (7, 8, 16, 19, 20):
                self.cp[i] = ({7: "class", 8: "string", 16: "mtype", 19: "module", 20: "package"}[tag], self.u2())
            elif tag in (9, 10, 11, 12, 18):
                self.cp[i] = ({9: "field", 10: "method", 11: "imethod", 12: "nat", 18: "indy"}[tag],
                              self.u2(), self.u2())
            elif tag == 15:
                self.cp[i] = ("mhandle", data[self.pos], struct.unpack_from(">H", data, self.pos + 1)[0])
                self.pos += 3
            else:
                raise Unsupported("constant pool tag %d" % tag)
            i += 1
        self.access = self.u2()
        self.name = self.class_name(self.u2())
        sup = self.u2()
        self.super = self.class_name(sup) if sup else None
        self.interfaces = [self.class_name(self.u2()) for _ in range(self.u2())]
        self.fields = [self.member() for _ in range(self.u2())]
        self.methods = [self.member() for _ in range(self.u2())]

    def u2(self, at=None):
        if at is not None:
            return struct.unpack_from(">H", self.d, at)[0]
        v = struct.unpack_from(">H", self.d, self.pos)[0]
        self.pos += 2
        return v

    def u4(self):
        v = struct.unpack_from(">I", self.d, self.pos)[0]
        self.pos += 4
        return v

    def utf8(self, i):
        return self.cp[i][1]

    def class_name(self, i):
        return self.utf8(self.cp[i][1])

    def member(self):
        access, name, desc = self.u2(), self.utf8(self.u2()), self.utf8(self.u2())
        code = None
        for _ in range(self.u2()):
            aname, alen = self.utf8(self.u2()), self.u4()
            if aname == "Code":
                max_stack, max_locals = struct.unpack_from(">HH", self.d, self.pos)
                clen = struct.unpack_from(">I", self.d, self.pos + 4)[0]
                code = (max_stack, max_locals, self.d[self.pos + 8:self.pos + 8 + clen])
            self.pos += alen
        return access, name, desc, code

    def ref(self, i):
        """ref gives (class, name, descriptor) of a field or method reference."""
        _, cls, nat = self.cp[i]
        _, n, t = self.cp[nat]
        return self.class_name(cls), self.utf8(n), self.utf8(t)


def descriptor_of(name):
    return name if name.startswith("[") else "L%s;" % name


def arg_types(desc):
    """arg_types splits a method descriptor into its argument types and its return type."""
    args, i = [], 1
    while desc[i] != ")":
        j = i
        while desc[j] == "[":
            j += 1
        j = desc.index(";", j) + 1 if desc[j] == "L" else j + 1
        args.append(desc[i:j])
        i = j
    return args, desc[i + 1:]


def is_ref(t):
    return t[0] in "L["


def translate_code(cf, static, desc, code):
    max_stack, max_locals, bc = code
    args, _ = arg_types(desc)
    if any(t in ("J", "D") for t in args):
        raise Unsupported("wide arguments")
    params = len(args) + (0 if static else 1)
    registers = max_stack + max_locals

    def local(i):
        # Parameters are the last registers in dex; other locals sit between the stack and them.
        return "v%d" % (registers - params + i if i < params else max_stack + i - params)

    out, sp, pc = [], 0, 0
    while pc < len(bc):
        op = bc[pc]
        if op in (0x2A, 0x2B, 0x2C, 0x2D, 0x1A, 0x1B, 0x1C, 0x1D):  # aload_n, iload_n
            obj = op >= 0x2A
            n = op - (0x2A if obj else 0x1A)
            out.append("move%s/from16 v%d, %s" % ("-object" if obj else "", sp, local(n)))
            sp, pc = sp + 1, pc + 1
        elif op in (0x19, 0x15):  # aload, iload
            out.append("move%s/from16 v%d, %s" % ("-object" if op == 0x19 else "", sp, local(bc[pc + 1])))
            sp, pc = sp + 1, pc + 2
        elif op == 0x01:  # aconst_null
            out.append("const/4 v%d, 0x0" % sp)
            sp, pc = sp + 1, pc + 1
        elif 0x02 <= op <= 0x08:  # iconst_m1 .. iconst_5
            out.append("const/16 v%d, %d" % (sp, op - 0x03))
            sp, pc = sp + 1, pc + 1
        elif op in (0x12, 0x13):  # ldc, ldc_w
            i = bc[pc + 1] if op == 0x12 else struct.unpack_from(">H", bc, pc + 1)[0]
            kind = cf.cp[i][0]
            if kind != "string":
                raise Unsupported("ldc of a %s" % kind)
            text = cf.utf8(cf.cp[i][1])
            out.append('const-string v%d, "%s"' % (sp, text.replace("\\", "\\\\").replace('"', '\\"')))
            sp, pc = sp + 1, pc + (2 if op == 0x12 else 3)
        elif op in (0xB2, 0xB3):  # getstatic, putstatic
            cls, name, t = cf.ref(struct.unpack_from(">H", bc, pc + 1)[0])
            if t in ("J", "D"):
                raise Unsupported("wide static field")
            suffix = "-object" if is_ref(t) else ""
            if op == 0xB2:
                out.append("sget%s v%d, %s->%s:%s" % (suffix, sp, descriptor_of(cls), name, t))
                sp += 1
            else:
                sp -= 1
                out.append("sput%s v%d, %s->%s:%s" % (suffix, sp, descriptor_of(cls), name, t))
            pc += 3
        elif op in (0xB6, 0xB7, 0xB8):  # invokevirtual, invokespecial, invokestatic
            cls, name, t = cf.ref(struct.unpack_from(">H", bc, pc + 1)[0])
            a, ret = arg_types(t)
            if any(x in ("J", "D") for x in a):
                raise Unsupported("wide call arguments")
            n = len(a) + (0 if op == 0xB8 else 1)
            kind = {0xB6: "virtual", 0xB7: "direct", 0xB8: "static"}[op]
            sp -= n
            call = "invoke-%s/range {v%d .. v%d}" % (kind, sp, sp + n - 1) if n else "invoke-%s {}" % kind
            out.append("%s, %s->%s%s" % (call, descriptor_of(cls), name, t))
            if ret != "V":
                if ret in ("J", "D"):
                    raise Unsupported("wide result")
                out.append("move-result%s v%d" % ("-object" if is_ref(ret) else "", sp))
                sp += 1
            pc += 3
        elif op == 0x57:  # pop
            sp, pc = sp - 1, pc + 1
        elif op == 0xB0:  # areturn
            out.append("return-object v%d" % (sp - 1))
            pc += 1
        elif op == 0xAC:  # ireturn
            out.append("return v%d" % (sp - 1))
            pc += 1
        elif op == 0xB1:  # return
            out.append("return-void")
            pc += 1
        else:
            raise Unsupported("instruction 0x%02x at %d" % (op, pc))
    return registers, out


def to_smali(cf):
    lines = [".class %s %s" % (flags(cf.access), descriptor_of(cf.name))]
    lines.append(".super %s" % descriptor_of(cf.super or "java/lang/Object"))
    lines += [".implements %s" % descriptor_of(i) for i in cf.interfaces]
    for access, name, desc, _ in cf.fields:
        lines.append(".field %s %s:%s" % (flags(access), name, desc))
    for access, name, desc, code in cf.methods:
        words = flags(access, method=True)
        if name in ("<init>", "<clinit>"):
            words += " constructor"
        lines.append("")
        lines.append(".method %s %s%s" % (words.strip(), name, desc))
        if code is not None:
            try:
                registers, body = translate_code(cf, bool(access & 0x0008), desc, code)
            except Unsupported as e:
                raise Unsupported("%s.%s%s: %s" % (cf.name, name, desc, e))
            lines.append("    .registers %d" % registers)
            lines += ["    " + b for b in body]
        lines.append(".end method")
    return "\n".join(lines) + "\n"


def main(argv):
    jar, out = argv
    with zipfile.ZipFile(jar) as z:
        for n in sorted(z.namelist()):
            if not n.endswith(".class"):
                continue
            cf = ClassFile(z.read(n))
            path = Path(out, cf.name + ".smali")
            path.parent.mkdir(parents=True, exist_ok=True)
            try:
                path.write_text(to_smali(cf))
            except Unsupported as e:
                print("class_to_smali: %s" % e, file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
