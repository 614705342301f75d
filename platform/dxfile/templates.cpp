// The template set of .x models: the standard templates of the format, written as a text
// template block. Each id ends in the bytes "pavoxfil"; Data1 numbers the template.
#include <cstring>

#include "platform/dxfile/dxfile.h"

namespace {
// Data1 is the base plus n, so Tid(0x0B) gives 0x50A7000B while the other fields stay the same for
// each template. XID below spells the same id as text, and the two must stay in step: a change to
// the base or the tail here has to be made there too.
constexpr GUID Tid(DWORD n) { return GUID{0x50A70000u + n, 0x7846, 0x0001, {0x70, 0x61, 0x76, 0x6F, 0x78, 0x66, 0x69, 0x6C}}; }
}  // namespace

// The argument is pasted as text by the # operator and not evaluated, so it has to be exactly two
// hex digits without 0x: XID(0B) gives "<50A7000B-7846-0001-7061-766F7866696C>", the text form of
// Tid(0x0B).
#define XID(n) "<50A700" #n "-7846-0001-7061-766F7866696C>"

// Adjacent literals join into one string. A template stands after the ones it names, such as
// Vector and MeshFace before Mesh, and inside a template a count stands before the array it sizes.
// The brackets say which children an object may hold: [...] leaves it open, [Material] names the
// one allowed, and no brackets close the template.
const char XFILE_TEMPLATES[] =
    "xof 0302txt 0032\n"
    "template Header { " XID(01) " WORD major; WORD minor; DWORD flags; }\n"
    "template Vector { " XID(02) " FLOAT x; FLOAT y; FLOAT z; }\n"
    "template Coords2d { " XID(03) " FLOAT u; FLOAT v; }\n"
    "template Matrix4x4 { " XID(04) " array FLOAT matrix[16]; }\n"
    "template ColorRGBA { " XID(05) " FLOAT red; FLOAT green; FLOAT blue; FLOAT alpha; }\n"
    "template ColorRGB { " XID(06) " FLOAT red; FLOAT green; FLOAT blue; }\n"
    "template IndexedColor { " XID(07) " DWORD index; ColorRGBA indexColor; }\n"
    "template Boolean { " XID(08) " DWORD truefalse; }\n"
    "template Boolean2d { " XID(09) " Boolean u; Boolean v; }\n"
    "template MaterialWrap { " XID(0A) " Boolean u; Boolean v; }\n"
    "template TextureFilename { " XID(0B) " STRING filename; }\n"
    "template Material { " XID(0C)
    " ColorRGBA faceColor; FLOAT power; ColorRGB specularColor; ColorRGB emissiveColor; [...] }\n"
    "template MeshFace { " XID(0D) " DWORD nFaceVertexIndices; array DWORD faceVertexIndices[nFaceVertexIndices]; }\n"
    "template MeshFaceWraps { " XID(0E) " DWORD nFaceWrapValues; array Boolean2d faceWrapValues[nFaceWrapValues]; }\n"
    "template MeshTextureCoords { " XID(0F) " DWORD nTextureCoords; array Coords2d textureCoords[nTextureCoords]; }\n"
    "template MeshMaterialList { " XID(10)
    " DWORD nMaterials; DWORD nFaceIndexes; array DWORD faceIndexes[nFaceIndexes]; [Material] }\n"
    "template MeshNormals { " XID(11)
    " DWORD nNormals; array Vector normals[nNormals]; DWORD nFaceNormals; array MeshFace faceNormals[nFaceNormals]; }\n"
    "template MeshVertexColors { " XID(12) " DWORD nVertexColors; array IndexedColor vertexColors[nVertexColors]; }\n"
    "template Mesh { " XID(13)
    " DWORD nVertices; array Vector vertices[nVertices]; DWORD nFaces; array MeshFace faces[nFaces]; [...] }\n"
    "template FrameTransformMatrix { " XID(14) " Matrix4x4 frameMatrix; }\n"
    "template Frame { " XID(15) " [...] }\n"
    "template FloatKeys { " XID(16) " DWORD nValues; array FLOAT values[nValues]; }\n"
    "template TimedFloatKeys { " XID(17) " DWORD time; FloatKeys tfkeys; }\n"
    "template AnimationKey { " XID(18) " DWORD keyType; DWORD nKeys; array TimedFloatKeys keys[nKeys]; }\n"
    "template AnimationOptions { " XID(19) " DWORD openclosed; DWORD positionquality; }\n"
    "template Animation { " XID(1A) " [...] }\n"
    "template AnimationSet { " XID(1B) " [Animation] }\n"
    "template XSkinMeshHeader { " XID(1C)
    " WORD nMaxSkinWeightsPerVertex; WORD nMaxSkinWeightsPerFace; WORD nBones; }\n"
    "template VertexDuplicationIndices { " XID(1D)
    " DWORD nIndices; DWORD nOriginalVertices; array DWORD indices[nIndices]; }\n"
    "template SkinWeights { " XID(1E)
    " STRING transformNodeName; DWORD nWeights; array DWORD vertexIndices[nWeights];"
    " array FLOAT weights[nWeights]; Matrix4x4 matrixOffset; }\n"
    "template AnimTicksPerSecond { " XID(1F) " DWORD AnimTicksPerSecond; }\n";

// The terminating zero that sizeof counts is taken off, so the size covers the text alone.
const DWORD XFILE_TEMPLATES_SIZE = sizeof XFILE_TEMPLATES - 1;

// From here on each number must equal the XID argument of the template with the matching name, for
// example 0x0B for TextureFilename. A mismatch would still compile, but objects of that template
// would no longer compare equal to the constant.
const GUID TID_D3DRMTextureFilename = Tid(0x0B);
const GUID TID_D3DRMMaterial = Tid(0x0C);
const GUID TID_D3DRMMeshTextureCoords = Tid(0x0F);
const GUID TID_D3DRMMeshMaterialList = Tid(0x10);
const GUID TID_D3DRMMeshNormals = Tid(0x11);
const GUID TID_D3DRMMeshVertexColors = Tid(0x12);
const GUID TID_D3DRMMesh = Tid(0x13);
const GUID TID_D3DRMFrameTransformMatrix = Tid(0x14);
const GUID TID_D3DRMFrame = Tid(0x15);
const GUID TID_D3DRMAnimationKey = Tid(0x18);
const GUID TID_D3DRMAnimationOptions = Tid(0x19);
const GUID TID_D3DRMAnimation = Tid(0x1A);
const GUID TID_D3DRMAnimationSet = Tid(0x1B);
// The skin templates continue the same numbering. 0x1D, VertexDuplicationIndices, is in the text
// but gets no constant here.
const GUID DXFILEOBJ_XSkinMeshHeader = Tid(0x1C);
const GUID DXFILEOBJ_SkinWeights = Tid(0x1E);
