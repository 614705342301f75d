// DirectX File substitute: a reader of .x data (text and binary, 32- and 64-bit floats, and
// the deflate-compressed forms of both) held in memory.
//
// A file is a 16-byte header ("xof ", version, "txt " / "bin " / "tzip" / "bzip", "0032" or
// "0064") followed by template declarations and data objects. Templates must be declared
// (RegisterTemplates or in the file) before data uses them; a template that names an
// undeclared type, itself included, is refused. A template already registered keeps its
// first declaration.
//
// GetData hands out an object's members packed without padding in declaration order: WORD 2
// bytes, DWORD 4, FLOAT 4 (64-bit files are narrowed), DOUBLE 8, CHAR/UCHAR/BYTE 1, a string a
// const char* (owned by the object), nested templates inline. The whole file is parsed by
// CreateEnumObject; every limit (size, nesting, counts past the data) refuses the file there.
#pragma once
#include <string>

#include "platform/win32/types.h"
#include "platform/win32/unknwn.h"

#define DXFILE_OK S_OK
#define DXFILEERR_BADVALUE ((HRESULT)0x88760344L)
#define DXFILEERR_BADFILETYPE ((HRESULT)0x88760345L)
#define DXFILEERR_BADFILEVERSION ((HRESULT)0x88760346L)
#define DXFILEERR_BADFILEFLOATSIZE ((HRESULT)0x88760347L)
#define DXFILEERR_BADFILECOMPRESSIONTYPE ((HRESULT)0x88760348L)
#define DXFILEERR_BADFILE ((HRESULT)0x88760349L)
#define DXFILEERR_PARSEERROR ((HRESULT)0x8876034AL)
#define DXFILEERR_BADARRAYSIZE ((HRESULT)0x8876034BL)
#define DXFILEERR_BADDATAREFERENCE ((HRESULT)0x8876034CL)
#define DXFILEERR_NOMOREOBJECTS ((HRESULT)0x8876034DL)
#define DXFILEERR_NOTFOUND ((HRESULT)0x8876034EL)
#define DXFILEERR_BADTYPE ((HRESULT)0x8876034FL)
#define DXFILEERR_BADALLOC ((HRESULT)0x88760350L)

using DXFILELOADOPTIONS = DWORD;
#define DXFILELOAD_FROMMEMORY 0x02u

struct DXFILELOADMEMORY {
    LPVOID lpMemory;
    DWORD dSize;
};

extern const IID IID_IDirectXFileObject;
extern const IID IID_IDirectXFileData;
extern const IID IID_IDirectXFileDataReference;

class IDirectXFileData;

class IDirectXFileObject : public IUnknown {
public:
    // size in: the buffer's bytes; out: the name's bytes with its terminator. A null buffer
    // asks for the size only. An unnamed object has the name "".
    virtual HRESULT GetName(LPSTR name, LPDWORD size) = 0;
    virtual HRESULT GetId(LPGUID id) = 0;
};

class IDirectXFileData : public IDirectXFileObject {
public:
    // member null: the whole object; else one top-level member of its template.
    virtual HRESULT GetData(LPCSTR member, LPDWORD size, void** data) = 0;
    virtual HRESULT GetType(const GUID** type) = 0;
    // The child objects in file order (data or references); NOMOREOBJECTS after the last.
    virtual HRESULT GetNextObject(IDirectXFileObject** child) = 0;
};

class IDirectXFileDataReference : public IDirectXFileObject {
public:
    virtual HRESULT Resolve(IDirectXFileData** data) = 0;
};

class IDirectXFileEnumObject : public IUnknown {
public:
    virtual HRESULT GetNextDataObject(IDirectXFileData** data) = 0;
};

class IDirectXFile : public IUnknown {
public:
    virtual HRESULT CreateEnumObject(LPVOID source, DXFILELOADOPTIONS options, IDirectXFileEnumObject** out) = 0;
    virtual HRESULT RegisterTemplates(LPVOID data, DWORD size) = 0;

    // ---- the substitute's own access: what the last refused call found wrong ("" after a
    // success).
    virtual const std::string& LastError() const = 0;
};

HRESULT DirectXFileCreate(IDirectXFile** out);

// The program's template set: the standard templates of the format written as a text
// template block, for RegisterTemplates.
extern const char XFILE_TEMPLATES[];
extern const DWORD XFILE_TEMPLATES_SIZE;

// Type ids of the templates in XFILE_TEMPLATES that the engine reads.
extern const GUID TID_D3DRMFrame;
extern const GUID TID_D3DRMFrameTransformMatrix;
extern const GUID TID_D3DRMMesh;
extern const GUID TID_D3DRMMeshNormals;
extern const GUID TID_D3DRMMeshTextureCoords;
extern const GUID TID_D3DRMMeshMaterialList;
extern const GUID TID_D3DRMMeshVertexColors;
extern const GUID TID_D3DRMMaterial;
extern const GUID TID_D3DRMTextureFilename;
extern const GUID TID_D3DRMAnimationSet;
extern const GUID TID_D3DRMAnimation;
extern const GUID TID_D3DRMAnimationKey;
extern const GUID TID_D3DRMAnimationOptions;
extern const GUID DXFILEOBJ_XSkinMeshHeader;
extern const GUID DXFILEOBJ_SkinWeights;
