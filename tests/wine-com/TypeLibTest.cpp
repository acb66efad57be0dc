// The type library COLLABORATIONLib read back through the real OLE automation library: from the
// module file and through its registration under HKEY_CLASSES_ROOT\TypeLib.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ComClient.h"

namespace {

constexpr char kLibid[] = "{57BDB524-3CE9-4431-9DBD-B5B285F70FAC}";
// stdole2.tlb, the standard OLE library that holds IUnknown.
const GUID kStdOle = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::wstring Wide(const char *s) { return std::wstring(s, s + strlen(s)); }

std::string Narrow(BSTR s) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(s); ++i) out += static_cast<char>(s[i]);
  return out;
}

struct Doc {
  std::string name, help;
  DWORD context = 0xFFFF;
  bool helpFile = true;
};

template <class T>
Doc Documentation(T *owner, MEMBERID id) {
  BSTR name = nullptr, help = nullptr, file = nullptr;
  Doc d;
  if (FAILED(owner->GetDocumentation(id, &name, &help, &d.context, &file))) return d;
  d.name = Narrow(name);
  d.help = Narrow(help);
  d.helpFile = file != nullptr;
  SysFreeString(name);
  SysFreeString(help);
  SysFreeString(file);
  return d;
}

// TYPEATTR released with its owner.
class Attr {
 public:
  explicit Attr(ITypeInfo *info) : m_info(info) { EXPECT_EQ(info->GetTypeAttr(&m_attr), S_OK); }
  ~Attr() {
    if (m_attr) m_info->ReleaseTypeAttr(m_attr);
  }
  Attr(const Attr &) = delete;
  Attr &operator=(const Attr &) = delete;
  const TYPEATTR *operator->() const { return m_attr; }

 private:
  ITypeInfo *m_info;
  TYPEATTR *m_attr = nullptr;
};

// The broker's methods of its own, then for each value kind its CollabPublisherGet and Put.
const char *const kBrokerOwnMethods[] = {
    "Initialize",      "Shutdown",        "CollabSubscribe",         "CollabSubscribeAndUpdate",
    "CollabCancelSubscription",           "CollabCancelSubscriptionAll",
    "CollabPublish",   "CollabUnPublish", "CollabRemoveAsPublisher", "CollabPostMessage"};

// "<first>", then "<prefix>Get<Kind>" and "<prefix>Put<Kind>" in the value kinds' order.
std::vector<std::string> MethodNames(std::vector<std::string> first, const char *prefix) {
#define GET_ONLY(kind, ...) first.push_back(std::string(prefix) + "Get" #kind);
#define BOTH(kind, ...) GET_ONLY(kind) first.push_back(std::string(prefix) + "Put" #kind);
  COLLAB_VALUE_KINDS(BOTH, GET_ONLY)
#undef BOTH
#undef GET_ONLY
  return first;
}

const std::vector<std::string> kCollaboratorMethods =
    MethodNames({std::begin(kBrokerOwnMethods), std::end(kBrokerOwnMethods)}, "CollabPublisher");
const std::vector<std::string> kCallbackMethods = MethodNames({"CollabReceiveMessage"}, "Collab");

struct TypeRow {
  const char *name;
  TYPEKIND kind;
  const char *help;
  unsigned size;       // cbSizeInstance of records
  unsigned alignment;  // cbAlignment of records; 0: not checked
};
const TypeRow kTypes[13] = {
    {"Collaborator", TKIND_COCLASS, "Collaborator Class", 0, 0},
    {"ICollaborator", TKIND_INTERFACE, "ICollaborator Interface", 0, 0},
    {"tagTrect", TKIND_RECORD, "", 16, 4},
    {"tagThtPalette", TKIND_RECORD, "", 2050, 2},
    {"tagTColor", TKIND_RECORD, "", 8, 2},
    {"tagTPixel", TKIND_RECORD, "", 24, 4},
    {"tagPOINT", TKIND_RECORD, "", 8, 4},
    {"tagTtoneMap", TKIND_RECORD, "", 8224, 8},
    {"tagTransformMap", TKIND_RECORD, "", 104, 8},
    {"tagINVTABLE", TKIND_RECORD, "", 4100, 2},
    // widl aligns the record by the pointer that stands for its variable-length tail (4), not by
    // the inline form's 2; the size is the inline form's.
    {"tagLOGPALETTE", TKIND_RECORD, "", 8, 0},
    {"tagPALETTEENTRY", TKIND_RECORD, "", 4, 1},
    {"ICollaboratorCallback", TKIND_INTERFACE, "ICollaboratorCallback Interface", 0, 0},
};

class TypeLib : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string module = InprocServerOf(kCollaboratorClsid);
    ASSERT_NE(module, "") << "cvkcollab.dll is not registered";
    ASSERT_EQ(LoadTypeLibEx(Wide(module.c_str()).c_str(), REGKIND_NONE, reinterpret_cast<ITypeLib **>(lib.Put())),
              S_OK);
  }
  Ref<ITypeInfo> Info(UINT index) {
    Ref<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfo(index, reinterpret_cast<ITypeInfo **>(info.Put())), S_OK);
    return info;
  }
  Ref<ITypeLib> lib;
};

TEST_F(TypeLib, LibraryAttributes) {
  TLIBATTR *attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_COLLABORATIONLib));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x0409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
  lib->ReleaseTLibAttr(attr);
  Doc d = Documentation(lib.Get(), -1);
  EXPECT_EQ(d.name, "COLLABORATIONLib");
  EXPECT_EQ(d.help, "Collaboration 1.0 Type Library");
  EXPECT_EQ(d.context, 0u);
  EXPECT_FALSE(d.helpFile);
}

TEST_F(TypeLib, ThirteenTypesInOrderWithTheirKindsAndSizes) {
  ASSERT_EQ(lib->GetTypeInfoCount(), 13u);
  for (UINT i = 0; i < 13; ++i) {
    const TypeRow &row = kTypes[i];
    SCOPED_TRACE(row.name);
    Ref<ITypeInfo> info = Info(i);
    ASSERT_TRUE(info);
    Doc d = Documentation(info.Get(), MEMBERID_NIL);
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(d.help, row.help);
    EXPECT_EQ(d.context, 0u);
    Attr attr(info.Get());
    EXPECT_EQ(attr->typekind, row.kind);
    if (row.kind == TKIND_RECORD) {
      EXPECT_EQ(attr->cbSizeInstance, row.size);
      if (row.alignment != 0) {
        EXPECT_EQ(attr->cbAlignment, row.alignment);
      }
      EXPECT_TRUE(IsEqualGUID(attr->guid, GUID_NULL));  // records carry no identifier
    }
  }
}

struct InterfaceCase {
  UINT index;
  const GUID *iid;
  const std::vector<std::string> *methods;
};

TEST_F(TypeLib, InterfacesDeriveFromStdOleIUnknownWithNumberedPureMethods) {
  for (const InterfaceCase &c : {InterfaceCase{1, &IID_ICollaborator, &kCollaboratorMethods},
                                 InterfaceCase{12, &IID_ICollaboratorCallback, &kCallbackMethods}}) {
    Ref<ITypeInfo> info = Info(c.index);
    ASSERT_TRUE(info);
    Attr attr(info.Get());
    const std::vector<std::string> &methods = *c.methods;
    const UINT count = static_cast<UINT>(methods.size());
    SCOPED_TRACE(methods[0]);
    EXPECT_TRUE(IsEqualGUID(attr->guid, *c.iid));
    EXPECT_EQ(attr->wTypeFlags, 0);  // neither dual nor automation
    EXPECT_EQ(attr->cFuncs, count);
    EXPECT_EQ(attr->cImplTypes, 1);
    EXPECT_EQ(attr->cbSizeVft, (3 + count) * 4u);

    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    Ref<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(ref, reinterpret_cast<ITypeInfo **>(base.Put())), S_OK);
    Attr baseAttr(base.Get());
    EXPECT_TRUE(IsEqualGUID(baseAttr->guid, IID_IUnknown));
    Ref<ITypeLib> baseLib;
    UINT baseIndex = 0;
    ASSERT_EQ(base->GetContainingTypeLib(reinterpret_cast<ITypeLib **>(baseLib.Put()), &baseIndex), S_OK);
    TLIBATTR *libAttr = nullptr;
    ASSERT_EQ(baseLib->GetLibAttr(&libAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(libAttr->guid, kStdOle)) << "IUnknown does not come from stdole2";
    baseLib->ReleaseTLibAttr(libAttr);

    for (UINT i = 0; i < count; ++i) {
      FUNCDESC *f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      EXPECT_EQ(f->memid, static_cast<MEMBERID>(0x60010000 + i)) << methods[i];
      EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(f->callconv, CC_STDCALL);
      EXPECT_EQ(f->oVft, static_cast<SHORT>((3 + i) * 4));
      EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
      Doc d = Documentation(info.Get(), f->memid);
      EXPECT_EQ(d.name, methods[i]);
      EXPECT_EQ(d.help, "");
      info->ReleaseFuncDesc(f);
    }
  }
}

// A type as the contract writes it: "int", "tagTrect*", "double[18]", "IUnknown*".
std::string TypeName(ITypeInfo *owner, const TYPEDESC &t) {
  switch (t.vt) {
    case VT_INT: return "int";
    case VT_I4: return "long";
    case VT_I2: return "short";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_R8: return "double";
    case VT_BSTR: return "BSTR";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_HRESULT: return "HRESULT";
    case VT_PTR: return TypeName(owner, *t.lptdesc) + "*";
    case VT_CARRAY: {
      std::string dims;
      for (USHORT i = 0; i < t.lpadesc->cDims; ++i) dims += "[" + std::to_string(t.lpadesc->rgbounds[i].cElements) + "]";
      return TypeName(owner, t.lpadesc->tdescElem) + dims;
    }
    case VT_USERDEFINED: {
      Ref<ITypeInfo> ref;
      if (FAILED(owner->GetRefTypeInfo(t.hreftype, reinterpret_cast<ITypeInfo **>(ref.Put())))) return "?";
      return Documentation(ref.Get(), MEMBERID_NIL).name;
    }
    default: return "vt" + std::to_string(t.vt);
  }
}

// "in int,in IUnknown*,out unsigned long*" for a method; no prefix where no direction is given.
std::string Signature(ITypeInfo *info, const FUNCDESC *f) {
  std::string sig;
  for (SHORT i = 0; i < f->cParams; ++i) {
    const ELEMDESC &e = f->lprgelemdescParam[i];
    USHORT flags = e.paramdesc.wParamFlags;
    if (i) sig += ',';
    if (flags & PARAMFLAG_FIN) sig += "in ";
    if (flags & PARAMFLAG_FOUT) sig += "out ";
    sig += TypeName(info, e.tdesc);
  }
  return sig;
}

// The parameters of both interfaces, in method order.
const char *const kCollaboratorSignatures[] = {
    "IUnknown*", "", "in int,in IUnknown*,out unsigned long*", "in int,in IUnknown*,out unsigned long*",
    "in int,in unsigned long", "in unsigned long", "in int,in IUnknown*", "in int", "in IUnknown*", "in int",
    "in int,out int*", "in int,in int", "in int,out tagTrect*", "in int,in tagTrect",
    "in int,out tagThtPalette*", "in int,in tagThtPalette", "in int,out tagTPixel*", "in int,in tagTPixel",
    "in int,out tagPOINT*", "in int,in tagPOINT", "in int,out tagTtoneMap*", "in int,in tagTtoneMap",
    "in int,out tagTransformMap*", "in int,out int[4096]", "in int,in int[4096]", "in int,out double[18]",
    "in int,in double[18]", "in int,out BSTR*", "in int,in BSTR", "in int,out tagINVTABLE*",
    "in int,in tagINVTABLE", "in int,out tagLOGPALETTE**"};

TEST_F(TypeLib, MethodParametersAreTheContracts) {
  Ref<ITypeInfo> broker = Info(1), callback = Info(12);
  ASSERT_TRUE(broker && callback);
  ASSERT_EQ(std::size(kCollaboratorSignatures), kCollaboratorMethods.size());
  for (UINT i = 0; i < kCollaboratorMethods.size(); ++i) {
    FUNCDESC *f = nullptr;
    ASSERT_EQ(broker->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(Signature(broker.Get(), f), kCollaboratorSignatures[i]) << kCollaboratorMethods[i];
    broker->ReleaseFuncDesc(f);
  }
  // Callback method k > 0 is the partner of the broker's value method k - 1: the same parameters;
  // the first receives the message alone.
  const UINT firstValue = static_cast<UINT>(std::size(kBrokerOwnMethods));
  for (UINT k = 0; k < kCallbackMethods.size(); ++k) {
    FUNCDESC *f = nullptr;
    ASSERT_EQ(callback->GetFuncDesc(k, &f), S_OK);
    EXPECT_EQ(Signature(callback.Get(), f), k == 0 ? "in int" : kCollaboratorSignatures[firstValue + k - 1])
        << kCallbackMethods[k];
    callback->ReleaseFuncDesc(f);
  }
}

// Each record's fields as "<type> <name>@<offset>", gaps left where the contract has them.
TEST_F(TypeLib, RecordFieldsAtTheContractsOffsets) {
  const struct {
    UINT index;
    const char *fields;
  } records[] = {
      {2, "int t@0,int l@4,int b@8,int r@12"},
      {3, "short numColors@0,tagTColor[256] colors@2"},
      {4, "short index@0,short r@2,short g@4,short b@6"},
      {5, "long x@0,long y@4,tagTColor original@8,tagTColor mapped@16"},
      {6, "long x@0,long y@4"},
      {7, "short mapSize@0,short[4096] map@2,int gammaFormula@8196,char containsGammaCurve@8200,"
          "double theGamma@8208,char monotonic@8216,char dirty@8217"},
      {8, "long type@0,long format@4,long samplesPerPixel@8,long bitsPerSample@12,long bitsPerPixel@16,"
          "long width@20,long height@24,long xRes@28,long yRes@32,long xScale@36,long yScale@40,"
          "long bytesPerPixel@44,long bytesPerLine@48,long bytesPerPlane@52,char isProxy@56,char blackIsZero@57,"
          "double proxyScale@64,tagTrect deviceRect@72,char upsideDown@88,long rotationAngle@92,"
          "tagThtPalette* palette@96"},
      {9, "short seed@0,short size@2,char[4096] out_arr@4"},
      {10, "unsigned short palVersion@0,unsigned short palNumEntries@2,tagPALETTEENTRY* palPalEntry@4"},
      {11, "unsigned char peRed@0,unsigned char peGreen@1,unsigned char peBlue@2,unsigned char peFlags@3"},
  };
  for (const auto &r : records) {
    Ref<ITypeInfo> info = Info(r.index);
    ASSERT_TRUE(info);
    Attr attr(info.Get());
    std::string fields;
    for (UINT i = 0; i < attr->cVars; ++i) {
      VARDESC *v = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &v), S_OK);
      if (i) fields += ',';
      fields += TypeName(info.Get(), v->elemdescVar.tdesc) + " " + Documentation(info.Get(), v->memid).name + "@" +
                std::to_string(v->oInst);
      info->ReleaseVarDesc(v);
    }
    EXPECT_EQ(fields, r.fields) << kTypes[r.index].name;
  }
}

TEST_F(TypeLib, CoclassListsICollaboratorAsDefaultAndTheCallback) {
  Ref<ITypeInfo> info = Info(0);
  ASSERT_TRUE(info);
  Attr attr(info.Get());
  EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_Collaborator));
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
  ASSERT_EQ(attr->cImplTypes, 2);
  const struct {
    const GUID *iid;
    INT flags;
  } expected[2] = {{&IID_ICollaborator, IMPLTYPEFLAG_FDEFAULT}, {&IID_ICollaboratorCallback, 0}};
  for (UINT i = 0; i < 2; ++i) {
    INT flags = -1;
    EXPECT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].flags) << i;
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
    Ref<ITypeInfo> iface;
    ASSERT_EQ(info->GetRefTypeInfo(ref, reinterpret_cast<ITypeInfo **>(iface.Put())), S_OK);
    Attr ifaceAttr(iface.Get());
    EXPECT_TRUE(IsEqualGUID(ifaceAttr->guid, *expected[i].iid)) << i;
  }
}

TEST_F(TypeLib, RegistrationNamesTheModuleUnderHkcrTypeLib) {
  const std::string key = std::string("TypeLib\\") + kLibid + "\\1.0";
  EXPECT_EQ(ClassesRootDefault(key), "Collaboration 1.0 Type Library");
  EXPECT_EQ(ClassesRootDefault(key + "\\409\\win32"), InprocServerOf(kCollaboratorClsid));
  Ref<ITypeLib> registered;
  ASSERT_EQ(LoadRegTypeLib(LIBID_COLLABORATIONLib, 1, 0, 0x0409, reinterpret_cast<ITypeLib **>(registered.Put())),
            S_OK);
  EXPECT_EQ(registered->GetTypeInfoCount(), 13u);
  Ref<ITypeInfo> byGuid;
  EXPECT_EQ(registered->GetTypeInfoOfGuid(IID_ICollaborator, reinterpret_cast<ITypeInfo **>(byGuid.Put())), S_OK);
}

// After regsvr32 /u: the class, both ProgIDs and the type library are gone; CLSID stays.
TEST(Unregistered, NothingOfTheModuleIsLeftToFind) {
  EXPECT_EQ(InprocServerOf(kCollaboratorClsid), "");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID", &key), ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  for (const char *gone : {"Collaboration.Collaborator.1", "Collaboration.Collaborator"}) {
    key = nullptr;
    EXPECT_NE(RegOpenKeyA(HKEY_CLASSES_ROOT, gone, &key), ERROR_SUCCESS) << gone;
    if (key) RegCloseKey(key);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(Wide(gone).c_str(), &clsid), CO_E_CLASSSTRING) << gone;
  }
  key = nullptr;
  EXPECT_NE(RegOpenKeyA(HKEY_CLASSES_ROOT, (std::string("TypeLib\\") + kLibid).c_str(), &key), ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  void *lib = Sentinel();
  EXPECT_EQ(LoadRegTypeLib(LIBID_COLLABORATIONLib, 1, 0, 0x0409, reinterpret_cast<ITypeLib **>(&lib)),
            TYPE_E_LIBNOTREGISTERED);
  void *out = Sentinel();
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
