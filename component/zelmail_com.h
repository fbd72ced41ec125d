/* The COM interfaces of zelmail.dll, for hosts written in C or C++.
 *
 * A host creates the class ZelMailTest (CLSID_ZelMailTest, ProgID
 * "ZEL.ZelMailTest.7" or "ZEL.ZelMailTest") in a single-threaded apartment,
 * asks it for IZelMailTest, hands it an IZelMailTestCallback of its own with
 * SetCallback, and calls ProcessMessage once per message file. The component
 * never adds or releases references to the callback: the host keeps it alive
 * while it may call ProcessMessage.
 *
 * The GUIDs are declared with DEFINE_GUID: exactly one source file of the
 * host includes <initguid.h> before this header to define them. C hosts
 * define COBJMACROS for the IZelMailTest_... call macros.
 *
 * Callback strings: an in text (LPCWSTR) is a NUL-terminated UTF-16 string
 * that lives for the duration of the call and carries no length prefix; the
 * host neither keeps nor frees it, and a null pointer stands for an absent
 * string. An out text is a BSTR that the component sets to null before the
 * call; the host may store a new BSTR there, which the component frees,
 * whatever the result. A callback means "yes" with any success code (S_OK or
 * S_FALSE) and "no" with a failure code such as E_FAIL.
 *
 * Members of winmail.dat: with the DWORD value OfferMembers not 0 under
 * HKEY_CURRENT_USER\Software\zelmail (or, when the user's key has no such
 * value, HKEY_LOCAL_MACHINE\Software\zelmail; a 32-bit key on 64-bit
 * Windows), read at the start of every ProcessMessage, an extracted item
 * that is a winmail.dat (declared application/ms-tnef or
 * application/vnd.ms-tnef, or named winmail.dat) and that the host keeps is
 * opened, and each of its attachments is offered after it through
 * OnExtractedFile as an item of its own: a temporary file of its own, the name
 * "winmail.dat/NAME" (the attachment's long name first), html false, headers
 * null. A winmail.dat inside one is opened in turn. Success for any member
 * drops the whole winmail.dat item, and nothing after that member is
 * offered; so does a member that cannot be offered (past the item count or
 * nesting limits of the pass, or a temporary file that cannot be written).
 * Absent or 0, the default: no member is offered. Archives (zip and the
 * like) are not opened by the component.
 */
#ifndef ZEL_COMPONENT_ZELMAIL_COM_H_
#define ZEL_COMPONENT_ZELMAIL_COM_H_

#include <objbase.h>
#include <oleauto.h>

/* ProcessMessage results besides E_POINTER, E_FAIL and
 * HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED), the last for memory that ran out
 * or an exception from the callback during the pass (the pass has removed its
 * temporary files by then). */
#define S_MAIL_CLEAN ((HRESULT)0x00040201L)       /* certified, nothing dropped */
#define S_MAIL_MODIFIED ((HRESULT)0x00040202L)    /* certified, something dropped */
#define S_MAIL_UNCERTIFIED ((HRESULT)0x00040203L) /* the certification step did not run */

/* {7A3E1C52-9D4B-4F6E-A8C1-5B2D0E9F3A17} */
DEFINE_GUID(CLSID_ZelMailTest,
            0x7a3e1c52, 0x9d4b, 0x4f6e, 0xa8, 0xc1, 0x5b, 0x2d, 0x0e, 0x9f, 0x3a, 0x17);
/* {DCB1C7DE-CF3A-45EA-BCB7-CCC6928A3BEE} */
DEFINE_GUID(IID_IZelMailTest,
            0xdcb1c7de, 0xcf3a, 0x45ea, 0xbc, 0xb7, 0xcc, 0xc6, 0x92, 0x8a, 0x3b, 0xee);
/* {980D3535-4060-49D0-BEA2-64222F815B51} */
DEFINE_GUID(IID_IZelMailTestCallback,
            0x980d3535, 0x4060, 0x49d0, 0xbe, 0xa2, 0x64, 0x22, 0x2f, 0x81, 0x5b, 0x51);

#ifdef __cplusplus
extern "C" {
#endif

/* C++ inherits the three IUnknown methods; C lists them in the table. */
#if !defined(__cplusplus) || defined(CINTERFACE)
#define ZEL_IUNKNOWN_METHODS                                           \
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** object) PURE; \
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;                             \
  STDMETHOD_(ULONG, Release)(THIS) PURE;
#else
#define ZEL_IUNKNOWN_METHODS
#endif

/* The host's side: slot k + 2 answers the engine's question k. */
#undef INTERFACE
#define INTERFACE IZelMailTestCallback
DECLARE_INTERFACE_(IZelMailTestCallback, IUnknown) {
  BEGIN_INTERFACE
  ZEL_IUNKNOWN_METHODS
  /* First call of every message; the flag given to ProcessMessage. */
  STDMETHOD(OnMessageStart)(THIS_ VARIANT_BOOL flag) PURE;
  /* A decoded item in a temporary file that is deleted after the call.
   * html: an unnamed HTML body offered as "message.htm". headers: the
   * item's part header block, null for a uuencoded block. Success drops
   * the item from the output. */
  STDMETHOD(OnExtractedFile)(THIS_ LPCWSTR path, LPCWSTR name, VARIANT_BOOL html,
                             LPCWSTR headers) PURE;
  /* Failure: the attachment is neither extracted nor offered. */
  STDMETHOD(AllowExtraction)(THIS) PURE;
  /* Success: the certification step runs. */
  STDMETHOD(AllowCertification)(THIS) PURE;
  /* Success: the certification part with this text is written. */
  STDMETHOD(GetCertificationText)(THIS_ BSTR* text) PURE;
  /* Never asked by the engine. */
  STDMETHOD(GetAuxiliaryText)(THIS_ BSTR* text) PURE;
  /* A non-empty charset becomes the certification part's charset. */
  STDMETHOD(GetCertificationCharset)(THIS_ BSTR* charset) PURE;
  /* The mark written as "x-zel-checked" on every written part. */
  STDMETHOD(GetCheckedMark)(THIS_ BSTR* mark) PURE;
  /* The top header block as read. */
  STDMETHOD(OnMessageHeaders)(THIS_ LPCWSTR headers) PURE;
  /* The top Content-Type's charset parameter, when present. */
  STDMETHOD(OnMessageCharset)(THIS_ LPCWSTR charset) PURE;
  END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IZelMailTest
DECLARE_INTERFACE_(IZelMailTest, IUnknown) {
  BEGIN_INTERFACE
  ZEL_IUNKNOWN_METHODS
  /* E_POINTER for null; otherwise replaces the callback for later messages. */
  STDMETHOD(SetCallback)(THIS_ IZelMailTestCallback* callback) PURE;
  /* Rewrites the message at input to output (no output file when null).
   * Only VARIANT_TRUE counts as a true flag. Returns S_MAIL_CLEAN,
   * S_MAIL_MODIFIED, S_MAIL_UNCERTIFIED, E_POINTER, E_FAIL or
   * HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED). */
  STDMETHOD(ProcessMessage)(THIS_ BSTR input, BSTR output, VARIANT_BOOL flag) PURE;
  /* With a name ("Subject:", a prefix with its colon, case ignored): that
   * header line of the last message, unfolded. With null: the whole header
   * section. E_FAIL when there is none; the caller frees *value. */
  STDMETHOD(GetHeader)(THIS_ BSTR name, BSTR* value) PURE;
  END_INTERFACE
};
#undef INTERFACE
#undef ZEL_IUNKNOWN_METHODS

#if defined(COBJMACROS) && (!defined(__cplusplus) || defined(CINTERFACE))
#define IZelMailTest_QueryInterface(p, riid, object) (p)->lpVtbl->QueryInterface(p, riid, object)
#define IZelMailTest_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IZelMailTest_Release(p) (p)->lpVtbl->Release(p)
#define IZelMailTest_SetCallback(p, callback) (p)->lpVtbl->SetCallback(p, callback)
#define IZelMailTest_ProcessMessage(p, input, output, flag) \
  (p)->lpVtbl->ProcessMessage(p, input, output, flag)
#define IZelMailTest_GetHeader(p, name, value) (p)->lpVtbl->GetHeader(p, name, value)
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZEL_COMPONENT_ZELMAIL_COM_H_ */
