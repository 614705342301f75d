// The object base class, the message parameter block and the object table.
#pragma once
#include <cstddef>
#include <cstdint>

// Message codes every family shares; codes below 30 are create codes.
constexpr int OM_RUN = 30;
constexpr int OM_CREATE = 31;
constexpr int OM_FIRST_MESSAGE = 30;
// Pause (non-zero) or resume (0) in arg[0]: tasks and sound objects.
constexpr int OM_PAUSE = 56;
// Any number (IsNamed) / keep the current value.
constexpr int32_t NUM_ANY = 0x7fffffff;

// Zero-filled parameter block of an object message; each family names the fields it uses.
struct CqObjParam {
    int32_t arg[16];
    int32_t ret[32];
    float vec[4][4];
    float vec8[4][8];
    char text[260];
    void* ptr[2];
};

// The 304-byte object record of a save: flags, attr, name[260], number, param[8].
constexpr size_t OBJ_RECORD_SIZE = 304;

class CqObj {
public:
    CqObj();
    virtual ~CqObj();
    CqObj(const CqObj&) = delete;
    CqObj& operator=(const CqObj&) = delete;

    virtual int32_t Message(int code, CqObjParam* block);
    virtual uint32_t GetFlags() const { return flags_; }
    virtual void SetFlags(uint32_t value) { flags_ = value; }
    virtual uint32_t* GetFlagsPtr() { return &flags_; }
    virtual uint32_t GetAttr() const { return attr_; }
    virtual void SetAttr(uint32_t value) { attr_ = value; }
    virtual uint32_t* GetAttrPtr() { return &attr_; }
    virtual void GetName(char* text, int32_t* number) const;  // text needs 260 bytes
    virtual void SetName(const char* text, int32_t number);
    virtual bool IsNamed(const char* text, int32_t number) const;
    // Indexes outside 0 to 7 read 0 and write nothing.
    virtual int32_t GetParam(int i) const;
    virtual void SetParam(int i, int32_t value);
    // record points at OBJ_RECORD_SIZE bytes.
    virtual void Save(uint8_t* record, int kind) const;
    virtual void Load(const uint8_t* record, int kind);
    virtual void DevInvalidate(int arg) {}
    virtual bool DevRestore(int arg) { return true; }

protected:
    uint32_t flags_ = 0;
    uint32_t attr_ = 0;
    char name_[260];
    int32_t number_ = -1;
    int32_t param_[8] = {};
};

class CqObjT {
public:
    CqObjT() = default;
    virtual ~CqObjT();
    CqObjT(const CqObjT&) = delete;
    CqObjT& operator=(const CqObjT&) = delete;

    virtual void Initialize(int32_t n);
    virtual void Release();
    // Sends OM_RUN to every object in ascending id order; deletes those that answer 0.
    virtual void UpdateAll();
    virtual CqObj* Get(int32_t i) const;
    virtual bool Set(int32_t i, CqObj* object);
    virtual int32_t GetCount() const { return count_; }
    virtual int32_t IndexOf(const CqObj* object) const;
    virtual void Delete(int32_t i);
    virtual void DeleteAll();
    virtual bool Exists(int32_t i) const;
    virtual int32_t FindFree(int32_t from, int32_t to) const;
    virtual void Swap(int32_t i, int32_t j);
    virtual bool IsNamed(int32_t i, const char* text, int32_t number) const;
    virtual bool GetName(int32_t i, char* text, int32_t* number) const;
    virtual uint32_t GetFlags(int32_t i) const;
    virtual void SetFlags(int32_t i, uint32_t value);
    virtual uint32_t GetAttr(int32_t i) const;
    virtual void SetAttr(int32_t i, uint32_t value);
    virtual uint32_t GetKind(int32_t i) const;
    // code < 30: replace the object at id by a new one made by Create (or only delete);
    // code >= 30: forward to the object's Message.
    virtual int32_t Dispatch(int32_t id, int code, CqObjParam* block);
    virtual bool IsValidIndex(int32_t i, int32_t j) const;
    // block holds size bytes; false (nothing written) when it is smaller than count * 304.
    virtual bool SaveAll(uint8_t* block, size_t size, int kind) const;
    virtual bool LoadAll(const uint8_t* block, size_t size, int kind);
    virtual void DevInvalidateAll(int arg);
    virtual bool DevRestoreAll(int arg);

protected:
    // The factory of a derived table: a new object for a create code, or null when the code
    // names no class of the table. The base table names none.
    virtual CqObj* Create(int code) { return nullptr; }
    // Deletes an object taken out of its slot; the object whose OM_RUN is running is kept
    // until its run returns.
    void Discard(CqObj* object);

    CqObj** objects_ = nullptr;
    int32_t count_ = 0;

private:
    CqObj* running_ = nullptr;        // object inside its OM_RUN
    bool runningDiscarded_ = false;   // it left its slot during the run
};
