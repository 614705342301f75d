// Byte ring without an internal lock (decoded audio of the stream decoders).
#pragma once
#include <cstdint>

class CqRingBuff {
public:
    explicit CqRingBuff(int32_t size = 0);
    virtual ~CqRingBuff();
    CqRingBuff(const CqRingBuff&) = delete;
    CqRingBuff& operator=(const CqRingBuff&) = delete;

    virtual bool Initialize(int32_t size);
    virtual int32_t FreeSize() const;
    virtual int32_t DataSize() const;
    virtual int32_t GetSize() const { return size_; }
    // n bytes out (discarded when dest is null); n == 0 changes nothing and answers true.
    virtual bool Read(void* dest, int32_t n);
    // n bytes in (zeros when src is null); n == 0 changes nothing and answers true.
    virtual bool Write(const void* src, int32_t n);
    virtual bool Clear();
    virtual uint8_t* GetBuffer() const { return buffer_; }
    // Moves n bytes from other's read position to this ring's write position.
    virtual bool Transfer(CqRingBuff* other, int32_t n);

private:
    uint8_t* buffer_ = nullptr;
    int32_t size_ = 0;
    int32_t read_ = 0;
    int32_t write_ = 0;
    uint8_t full_ = 0;
};
