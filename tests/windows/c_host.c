/* A host written in C: the public header with COBJMACROS, the component
 * created by its ProgID, one message processed without a callback.
 *   c_host MESSAGE   exits 0 when the pass gives S_MAIL_UNCERTIFIED */
#define COBJMACROS
#include <initguid.h>

#include "component/zelmail_com.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  CLSID clsid;
  IZelMailTest* component = NULL;
  WCHAR path[MAX_PATH];
  BSTR input;
  HRESULT hr;
  if (argc != 2) return 64;
  if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 70;
  hr = CLSIDFromProgID(L"ZEL.ZelMailTest", &clsid);
  if (hr != S_OK || !IsEqualCLSID(&clsid, &CLSID_ZelMailTest)) return 71;
  hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IZelMailTest, (void**)&component);
  if (FAILED(hr)) return 72;
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);
  input = SysAllocString(path);
  hr = IZelMailTest_ProcessMessage(component, input, NULL, VARIANT_FALSE);
  SysFreeString(input);
  IZelMailTest_Release(component);
  CoUninitialize();
  printf("ProcessMessage: 0x%08lX\n", (unsigned long)hr);
  return hr == S_MAIL_UNCERTIFIED ? 0 : 1;
}
