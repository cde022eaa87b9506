"""A small reader of PE files (the parts the checks need): sections, data directories, import
names, resources and the version resource."""
import struct

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION = 3, 10, 14, 16
VFT_APP, VFT_DLL = 1, 2


class PEError(ValueError):
    pass


class PE:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = data = f.read()
        if data[:2] != b'MZ':
            raise PEError('%s: not a PE file' % path)
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            raise PEError('%s: no PE signature' % path)
        self.machine, nsec = struct.unpack_from('<HH', data, pe + 4)
        optsize = struct.unpack_from('<H', data, pe + 20)[0]
        opt = pe + 24
        self.is64 = struct.unpack_from('<H', data, opt)[0] == 0x20B
        self._ddir = opt + (112 if self.is64 else 96)
        self.sections = []
        sec = opt + optsize
        for i in range(nsec):
            vsize, va, rsize, raw = struct.unpack_from('<IIII', data, sec + i * 40 + 8)
            self.sections.append((va, vsize, raw, rsize))

    def directory(self, index):
        """(rva, size) of a data directory entry."""
        return struct.unpack_from('<II', self.data, self._ddir + index * 8)

    def offset(self, rva):
        for va, vsize, raw, rsize in self.sections:
            if va <= rva < va + max(vsize, rsize):
                return raw + rva - va
        raise PEError('%s: address %#x lies in no section' % (self.path, rva))

    def imports(self):
        """Names of the imported DLLs."""
        rva = self.directory(1)[0]
        names = []
        if not rva:
            return names
        off = self.offset(rva)
        while True:
            name_rva = struct.unpack_from('<I', self.data, off + 12)[0]
            if name_rva == 0:
                return names
            noff = self.offset(name_rva)
            names.append(self.data[noff:self.data.index(b'\0', noff)].decode('ascii', 'replace'))
            off += 20

    def resources(self):
        """{(type, name, language): bytes}; ids are ints, named entries strings."""
        rva = self.directory(2)[0]
        if not rva:
            return {}
        base = self.offset(rva)
        data = self.data
        out = {}

        def entries(off):
            named, ids = struct.unpack_from('<HH', data, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from('<II', data, base + off + 16 + i * 8)
                if name & 0x80000000:
                    noff = base + (name & 0x7FFFFFFF)
                    n = struct.unpack_from('<H', data, noff)[0]
                    name = data[noff + 2:noff + 2 + 2 * n].decode('utf-16-le')
                yield name, target

        for rtype, t in entries(0):
            for rname, n in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise PEError('%s: resource tree deeper than three levels' % self.path)
                    data_rva, size = struct.unpack_from('<II', data, base + leaf)
                    off = self.offset(data_rva)
                    out[(rtype, rname, lang)] = data[off:off + size]
        return out


def _block(data, off):
    """One node of a version resource: (key, value bytes, is_text, children), length."""
    length, vlen, is_text = struct.unpack_from('<HHH', data, off)
    end = off + length
    key_end = off + 6
    while data[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = data[off + 6:key_end].decode('utf-16-le')
    pos = (key_end + 2 + 3) & ~3
    if is_text and vlen:
        # A text value (counted in characters) fills the node: a leaf.
        return (key, data[pos:end], True, []), length
    value = data[pos:pos + vlen]
    pos = (pos + vlen + 3) & ~3
    children = []
    while pos < end:
        child, clen = _block(data, pos)
        if clen == 0:
            break
        children.append(child)
        pos = (pos + clen + 3) & ~3
    return (key, value, is_text, children), length


def version_info(pe):
    """The module's version resource as a dict: file_version and product_version (4-tuples),
    file_type, translations [(language, code page)] and strings {table key: {name: text}};
    None when the module has none. A module with one resource per language (NSIS writes them
    so) gives the fixed part of the first and the tables of all."""
    blobs = [v for (t, _, _), v in sorted(pe.resources().items(), key=str) if t == RT_VERSION]
    if not blobs:
        return None
    info = None
    for blob in blobs:
        (key, fixed, _, children), _ = _block(blob, 0)
        if key != 'VS_VERSION_INFO' or len(fixed) < 52:
            raise PEError('%s: malformed version resource' % pe.path)
        sig, _, fms, fls, pms, pls, _, _, _, ftype = struct.unpack_from('<10I', fixed, 0)
        if sig != 0xFEEF04BD:
            raise PEError('%s: version resource without its signature' % pe.path)
        info = info or {
            'file_version': (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF),
            'product_version': (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF),
            'file_type': ftype, 'translations': [], 'strings': {},
        }
        _version_children(info, children)
    return info


def _version_children(info, children):
    for ckey, _, _, grand in children:
        if ckey == 'StringFileInfo':
            for tkey, _, _, values in grand:
                info['strings'][tkey] = {
                    name: value.decode('utf-16-le').split('\0')[0] for name, value, _, _ in values}
        elif ckey == 'VarFileInfo':
            for vkey, value, _, _ in grand:
                if vkey == 'Translation':
                    info['translations'] += [struct.unpack_from('<HH', value, i)
                                             for i in range(0, len(value) - 3, 4)]


def icon_sizes(pe):
    """Pixel sizes listed by each icon group of the module, {group name: [size, ...]}, counting
    only entries whose icon image is present."""
    res = pe.resources()
    icons = {name for (t, name, _) in res if t == RT_ICON}
    groups = {}
    for (t, name, _), blob in res.items():
        if t != RT_GROUP_ICON:
            continue
        _, _, count = struct.unpack_from('<HHH', blob, 0)
        sizes = []
        for i in range(count):
            width = blob[6 + i * 14]
            icon_id = struct.unpack_from('<H', blob, 6 + i * 14 + 12)[0]
            if icon_id in icons:
                sizes.append(width or 256)
        groups[name] = sizes
    return groups
