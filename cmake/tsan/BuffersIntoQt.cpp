// Our buffers where they enter Qt, as ThreadSanitizer should see them (linked into every program
// and library of a ThreadSanitizer build, never into another).
//
// Qt is not built with the sanitizer, and scripts/tsan.supp has it ignore what Qt Core and Qt
// Network do through the C library (their copies, sends, allocations and frees): Qt's own shared
// data is ordered by reference counts and locks inside Qt that the sanitizer cannot see. That
// alone would also hide a buffer of ours that Qt copies, sends or fills while another thread
// writes or reads it. So the entry points that take a raw buffer are wrapped here (this library
// comes before Qt's in the dynamic linker's search): each first reads the buffer (or, for one
// that fills it, writes what it filled) as its caller, where the sanitizer sees it, and then is
// Qt's own. Qt Core's calls among its own functions never come here; Qt Network's (a body it
// writes into its socket on its HTTP thread) do, and are ordered by the queued signals that
// brought the buffer there (QueueOrder.cpp).
#include <dlfcn.h>

#include "QtOwn.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);

namespace {

using tsanhooks::qtOwn;

void readBy(const char* data, long long size)
{
    if (data && size > 0)
        __tsan_read_range(const_cast<char*>(data), static_cast<unsigned long>(size));
}

void filledBy(char* data, long long size)
{
    if (data && size > 0)
        __tsan_write_range(data, static_cast<unsigned long>(size));
}

long long lengthOf(const char* data, long long size)
{
    return data && size < 0 ? static_cast<long long>(std::strlen(data)) : size;
}

}  // namespace

// No Qt header here: the functions are defined under Qt's own symbol names, and this file must
// not call Qt's through them.
extern "C" {

// QByteArray::QByteArray(const char* data, int size), both constructor symbols.
void qbaFromRaw1(void* self, const char* data, int size) __asm__("_ZN10QByteArrayC1EPKci");
void qbaFromRaw1(void* self, const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<void (*)(void*, const char*, int)>(found, "libQt5Core.so.5", "_ZN10QByteArrayC1EPKci");
    readBy(data, lengthOf(data, size));
    qt(self, data, size);
}
void qbaFromRaw2(void* self, const char* data, int size) __asm__("_ZN10QByteArrayC2EPKci");
void qbaFromRaw2(void* self, const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<void (*)(void*, const char*, int)>(found, "libQt5Core.so.5", "_ZN10QByteArrayC2EPKci");
    readBy(data, lengthOf(data, size));
    qt(self, data, size);
}

// QByteArray& QByteArray::append(const char* data, int size)
void* qbaAppendRaw(void* self, const char* data, int size) __asm__("_ZN10QByteArray6appendEPKci");
void* qbaAppendRaw(void* self, const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<void* (*)(void*, const char*, int)>(found, "libQt5Core.so.5", "_ZN10QByteArray6appendEPKci");
    readBy(data, lengthOf(data, size));
    return qt(self, data, size);
}

// static QString QString::fromUtf8_helper(const char* data, int size) (the QString returned through
// a pointer its caller passes first), and static QString::Data* fromLatin1_helper(const char*, int).
void* qsFromUtf8(void* result, const char* data, int size) __asm__("_ZN7QString15fromUtf8_helperEPKci");
void* qsFromUtf8(void* result, const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt =
        qtOwn<void* (*)(void*, const char*, int)>(found, "libQt5Core.so.5", "_ZN7QString15fromUtf8_helperEPKci");
    readBy(data, lengthOf(data, size));
    return qt(result, data, size);
}
void* qsFromLatin1(const char* data, int size) __asm__("_ZN7QString17fromLatin1_helperEPKci");
void* qsFromLatin1(const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<void* (*)(const char*, int)>(found, "libQt5Core.so.5", "_ZN7QString17fromLatin1_helperEPKci");
    readBy(data, lengthOf(data, size));
    return qt(data, size);
}

// static QString QString::fromLocal8Bit_helper(const char*, int), and
// QString QTextCodec::toUnicode(const char*) const (each QString returned through a pointer its
// caller passes first): text from the command line, the environment and the whiteboard's names
// comes in through these.
void* qsFromLocal8Bit(void* result, const char* data, int size) __asm__("_ZN7QString20fromLocal8Bit_helperEPKci");
void* qsFromLocal8Bit(void* result, const char* data, int size)
{
    static std::atomic<void*> found;
    const auto qt =
        qtOwn<void* (*)(void*, const char*, int)>(found, "libQt5Core.so.5", "_ZN7QString20fromLocal8Bit_helperEPKci");
    readBy(data, lengthOf(data, size));
    return qt(result, data, size);
}
void* qtcToUnicode(void* result, const void* self, const char* data) __asm__("_ZNK10QTextCodec9toUnicodeEPKc");
void* qtcToUnicode(void* result, const void* self, const char* data)
{
    static std::atomic<void*> found;
    const auto qt =
        qtOwn<void* (*)(void*, const void*, const char*)>(found, "libQt5Core.so.5", "_ZNK10QTextCodec9toUnicodeEPKc");
    readBy(data, lengthOf(data, -1));
    return qt(result, self, data);
}

// qint64 QIODevice::write(const char* data, qint64 size) and read(char* data, qint64 size): every
// device (a file, a buffer, a socket) takes and fills raw buffers through these.
long long qioWrite(void* self, const char* data, long long size) __asm__("_ZN9QIODevice5writeEPKcx");
long long qioWrite(void* self, const char* data, long long size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<long long (*)(void*, const char*, long long)>(found, "libQt5Core.so.5", "_ZN9QIODevice5writeEPKcx");
    readBy(data, size);
    return qt(self, data, size);
}
long long qioRead(void* self, char* data, long long size) __asm__("_ZN9QIODevice4readEPcx");
long long qioRead(void* self, char* data, long long size)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<long long (*)(void*, char*, long long)>(found, "libQt5Core.so.5", "_ZN9QIODevice4readEPcx");
    const long long got = qt(self, data, size);
    filledBy(data, got);
    return got;
}

// qint64 QUdpSocket::writeDatagram(const char*, qint64, const QHostAddress&, quint16) and
// readDatagram(char*, qint64, QHostAddress*, quint16*).
long long qudpWrite(void* self, const char* data, long long size, const void* host, unsigned short port)
    __asm__("_ZN10QUdpSocket13writeDatagramEPKcxRK12QHostAddresst");
long long qudpWrite(void* self, const char* data, long long size, const void* host, unsigned short port)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<long long (*)(void*, const char*, long long, const void*, unsigned short)>(
        found, "libQt5Network.so.5", "_ZN10QUdpSocket13writeDatagramEPKcxRK12QHostAddresst");
    readBy(data, size);
    return qt(self, data, size, host, port);
}
long long qudpRead(void* self, char* data, long long size, void* host, unsigned short* port)
    __asm__("_ZN10QUdpSocket12readDatagramEPcxP12QHostAddressPt");
long long qudpRead(void* self, char* data, long long size, void* host, unsigned short* port)
{
    static std::atomic<void*> found;
    const auto qt = qtOwn<long long (*)(void*, char*, long long, void*, unsigned short*)>(
        found, "libQt5Network.so.5", "_ZN10QUdpSocket12readDatagramEPcxP12QHostAddressPt");
    const long long got = qt(self, data, size, host, port);
    filledBy(data, got);
    return got;
}

}  // extern "C"
