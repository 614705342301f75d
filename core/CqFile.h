// A Win32 file with two search paths and a read window (base, length), so that an archive
// entry can be read as a file of its own.
#pragma once
#include <cstdint>

#include "platform/win32/types.h"

class CqFile {
public:
    CqFile();
    virtual ~CqFile();
    CqFile(const CqFile&) = delete;
    CqFile& operator=(const CqFile&) = delete;

    virtual const char* GetPath(int i) const;
    virtual void SetPath(int i, const char* text);
    virtual bool Create(const char* name);
    // Tries the name as given, then under search path 0, then under search path 1.
    virtual bool Open(const char* name);
    // Reads size bytes at window position pos. Past the window end: loop 0 zero-fills the
    // rest (count = bytes read), loop 1 wraps to the window start (count = size).
    virtual bool Read(int32_t pos, void* buffer, int32_t size, int32_t* count, int loop);
    virtual bool Write(int32_t pos, const void* buffer, int32_t size, int32_t* count);
    // Moves to base + pos (wrapped into the window); answers the position in the window.
    // A negative pos does not move and answers the current position.
    virtual int32_t Seek(int32_t pos);
    virtual void Close();
    // Loads the whole window into a block the caller frees with MemFree. An empty file
    // answers true with a valid one-byte block and size 0.
    virtual bool GetData(const char* name, void** block, int32_t* size);
    virtual bool PutData(const char* name, const void* buffer, int32_t size);
    virtual bool Exists(const char* name);
    virtual uint32_t GetFileSize() const { return fileSize_; }
    virtual int32_t GetLength() const { return length_; }
    virtual void SetLength(int32_t n) { length_ = n; }
    virtual int32_t GetBase() const { return base_; }
    virtual void SetBase(int32_t n) { base_ = n; }

    bool IsOpen() const { return handle_ != nullptr; }
    const char* GetName() const { return name_; }
    // Copies qgapp's two search paths in, as every loader does.
    void UseAppPaths();

protected:
    bool RawRead(void* buffer, int32_t size);

    HANDLE handle_ = nullptr;
    char name_[260];
    char path_[2][260];
    uint32_t fileSize_ = 0;
    int32_t length_ = 0;
    int32_t base_ = 0;
    bool writable_ = false;  // made by Create: positions are not wrapped into a window
};
