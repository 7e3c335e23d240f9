// The accessible objects of the fields' controls and of the tab control. A
// screen reader asks a control for its object with WM_GETOBJECT; the control,
// subclassed here, answers with an object of ours that gives the names of
// access_names.cpp (and the tab control's tabs as its children) and passes
// every other question to the object the system would have answered with.
// Windows could take the names as annotations, but Wine has none: an object
// answered to WM_GETOBJECT is what a screen reader reads on both.
#include "access.h"

#include <commctrl.h>
#include <new>
#include <oleacc.h>

// The interfaces' ids are the compiler's own copies. oleacc.dll exports
// IID_IAccessible as data, and an import library that takes it for a function
// gives the address of a jump instead of the GUID; the ids of the uuid library
// would bring in thousands of others with them.
static const IID IID_ACCESSIBLE = __uuidof(IAccessible);
static const IID IID_UNKNOWN = __uuidof(IUnknown);
static const IID IID_DISPATCH = __uuidof(IDispatch);
static const IID IID_OLE_WINDOW = __uuidof(IOleWindow);
static const IID IID_ENUM_VARIANT = __uuidof(IEnumVARIANT);
static const IID IID_ACC_PROP_SERVICES = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
static const CLSID CLSID_ACC_PROP_SERVICES = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};

enum {
    ACCESS_SUBCLASS_ID = 0x41,
    NAME_CAP = 400,
    KIND_SHIFT = 16,
    FIELD_MASK = 0xFFFF,
    STATUS_TEXT_CAP = 2048,
    // The same status text set again sooner than this after the last is no news.
    STATUS_REPEAT_MS = 1000
};

// What a control's object names: a field's control (an AccessPart), or the
// tab control; the status line keeps the system's object.
enum AccessKind { KIND_VALUE = ACCESS_VALUE, KIND_BROWSE = ACCESS_BROWSE, KIND_TABS = 2, KIND_STATUS = 3 };

// A live region's change, which Narrator reads wherever the focus is (Windows 8
// and later; older headers lack it), and the UI Automation property that makes
// a control a live region, as a dynamic annotation of its system object.
enum { EVENT_LIVE_REGION_CHANGED = 0x8019, LIVE_POLITE = 1 };
static const GUID LIVE_SETTING_PROPERTY = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
// The annotation service that holds the status line's live setting; null
// where the system has none (Wine, Windows 7).
static IAccPropServices* live_props;

static int tab_count(HWND tabs) { return (int)SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0); }

static HRESULT give_text(const wchar_t* text, BSTR* out) {
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

static void set_i4(VARIANT* v, LONG value) {
    VariantInit(v);
    V_VT(v) = VT_I4;
    V_I4(v) = value;
}

// A question about something that has no such property: an empty answer.
static HRESULT no_text(BSTR* out) {
    *out = NULL;
    return S_FALSE;
}

struct AccObject final : IAccessible, IOleWindow {
    LONG refs;
    HWND hwnd;
    int kind, field;
    IAccessible* sys;  // the system's object of the control, which answers all the rest

    AccObject(HWND h, int k, int i, IAccessible* s) noexcept : refs(1), hwnd(h), kind(k), field(i), sys(s) {}
    ~AccObject() { sys->Release(); }

    // The tab a child id names, from 1; 0 when the question is the system's
    // (the object itself, or a child of another control's object); -1 for a
    // child the tab control does not have.
    int tab_of(const VARIANT& v) {
        if (kind != KIND_TABS || V_VT(&v) != VT_I4 || V_I4(&v) == CHILDID_SELF) return 0;
        return V_I4(&v) >= 1 && V_I4(&v) <= tab_count(hwnd) ? V_I4(&v) : -1;
    }
    int is_self(const VARIANT& v) { return V_VT(&v) == VT_I4 && V_I4(&v) == CHILDID_SELF; }
    int focused_tab(void) {
        return GetFocus() == hwnd ? (int)SendMessageW(hwnd, TCM_GETCURFOCUS, 0, 0) + 1 : 0;
    }
    // A text the system's object gives, which a tab has none of.
    typedef HRESULT (STDMETHODCALLTYPE IAccessible::*TextQuestion)(VARIANT v, BSTR* out);
    HRESULT tab_text(VARIANT v, BSTR* out, TextQuestion ask) {
        int t = tab_of(v);
        if (t == 0) return (sys->*ask)(v, out);
        if (!out) return E_POINTER;
        return t > 0 ? no_text(out) : E_INVALIDARG;
    }
    // The tab control selects the tab and tells the window, as a click does.
    void select_tab(int t) { SendMessageW(hwnd, TCM_SETCURFOCUS, (WPARAM)(t - 1), 0); }

    // ---- IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = NULL;
        if (iid == IID_UNKNOWN || iid == IID_DISPATCH || iid == IID_ACCESSIBLE)
            *out = static_cast<IAccessible*>(this);
        else if (iid == IID_OLE_WINDOW)
            *out = static_cast<IOleWindow*>(this);
        // A field's control has the system's children; the tab control's are ours.
        else if (iid == IID_ENUM_VARIANT && kind != KIND_TABS)
            return sys->QueryInterface(iid, out);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef(void) override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release(void) override {
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) {
            this->~AccObject();
            HeapFree(GetProcessHeap(), 0, this);
        }
        return (ULONG)n;
    }

    // ---- IOleWindow: the control the object stands for.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = hwnd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // ---- IDispatch: screen readers call the interface itself, never through Invoke.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // ---- IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override { return sys->get_accParent(out); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
        if (kind != KIND_TABS) return sys->get_accChildCount(n);
        if (!n) return E_POINTER;
        *n = tab_count(hwnd);
        return S_OK;
    }
    // A tab is a simple element of the tab control's object, named by its id.
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT v, IDispatch** out) override {
        int t = tab_of(v);
        if (t == 0) return sys->get_accChild(v, out);
        if (!out) return E_POINTER;
        *out = NULL;
        return t > 0 ? S_FALSE : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT v, BSTR* out) override {
        if (!out) return E_POINTER;
        wchar_t name[NAME_CAP];
        name[0] = 0;
        int t = tab_of(v);
        if (t < 0) return E_INVALIDARG;
        if (t > 0)
            access_tab_name(t - 1, name, NAME_CAP);
        else if (kind != KIND_TABS && is_self(v))
            access_field_name(field, kind, name, NAME_CAP);
        if (!name[0]) return sys->get_accName(v, out);
        return give_text(name, out);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT v, BSTR* out) override {
        return tab_text(v, out, &IAccessible::get_accValue);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT v, BSTR* out) override {
        return tab_text(v, out, &IAccessible::get_accDescription);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT v, VARIANT* out) override {
        int t = tab_of(v);
        if (t == 0) return sys->get_accRole(v, out);
        if (!out) return E_POINTER;
        if (t < 0) return E_INVALIDARG;
        set_i4(out, ROLE_SYSTEM_PAGETAB);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT v, VARIANT* out) override {
        int t = tab_of(v);
        if (t == 0) return sys->get_accState(v, out);
        if (!out) return E_POINTER;
        if (t < 0) return E_INVALIDARG;
        LONG state = STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_SELECTABLE;
        if (t == (int)SendMessageW(hwnd, TCM_GETCURSEL, 0, 0) + 1) state |= STATE_SYSTEM_SELECTED;
        if (t == focused_tab()) state |= STATE_SYSTEM_FOCUSED;
        if (!IsWindowVisible(hwnd)) state |= STATE_SYSTEM_INVISIBLE;
        set_i4(out, state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT v, BSTR* out) override {
        return tab_text(v, out, &IAccessible::get_accHelp);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT v, LONG* topic) override {
        int t = tab_of(v);
        if (t == 0) return sys->get_accHelpTopic(file, v, topic);
        if (!file || !topic) return E_POINTER;
        *topic = 0;
        return t > 0 ? no_text(file) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT v, BSTR* out) override {
        return tab_text(v, out, &IAccessible::get_accKeyboardShortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        int t = kind == KIND_TABS ? focused_tab() : 0;
        if (t <= 0) return sys->get_accFocus(out);
        if (!out) return E_POINTER;
        set_i4(out, t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        if (kind != KIND_TABS) return sys->get_accSelection(out);
        if (!out) return E_POINTER;
        int t = (int)SendMessageW(hwnd, TCM_GETCURSEL, 0, 0) + 1;
        if (t <= 0) {
            VariantInit(out);
            return S_FALSE;
        }
        set_i4(out, t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT v, BSTR* out) override {
        int t = tab_of(v);
        if (t == 0) return sys->get_accDefaultAction(v, out);
        if (!out) return E_POINTER;
        return t > 0 ? give_text(tx(TXT_ACCESS_SWITCH), out) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT v) override {
        int t = tab_of(v);
        if (t == 0) return sys->accSelect(flags, v);
        if (t < 0) return E_INVALIDARG;
        if (flags & SELFLAG_TAKEFOCUS) SetFocus(hwnd);
        if (flags & SELFLAG_TAKESELECTION) select_tab(t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h, VARIANT v) override {
        int t = tab_of(v);
        if (t == 0) return sys->accLocation(x, y, w, h, v);
        if (!x || !y || !w || !h) return E_POINTER;
        RECT r;
        if (t < 0 || !SendMessageW(hwnd, TCM_GETITEMRECT, (WPARAM)(t - 1), (LPARAM)&r)) return E_INVALIDARG;
        MapWindowPoints(hwnd, NULL, reinterpret_cast<POINT*>(&r), 2);
        *x = r.left;
        *y = r.top;
        *w = r.right - r.left;
        *h = r.bottom - r.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG dir, VARIANT start, VARIANT* out) override {
        int t = tab_of(start), n = tab_count(hwnd), to = 0;
        if (kind != KIND_TABS || (t == 0 && dir != NAVDIR_FIRSTCHILD && dir != NAVDIR_LASTCHILD))
            return sys->accNavigate(dir, start, out);
        if (!out) return E_POINTER;
        if (t < 0) return E_INVALIDARG;
        if (dir == NAVDIR_FIRSTCHILD) to = n > 0 ? 1 : 0;
        if (dir == NAVDIR_LASTCHILD) to = n;
        if (t > 0 && (dir == NAVDIR_NEXT || dir == NAVDIR_RIGHT)) to = t + 1 <= n ? t + 1 : 0;
        if (t > 0 && (dir == NAVDIR_PREVIOUS || dir == NAVDIR_LEFT)) to = t - 1;
        VariantInit(out);
        if (to <= 0) return S_FALSE;
        set_i4(out, to);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
        if (kind != KIND_TABS) return sys->accHitTest(x, y, out);
        TCHITTESTINFO hit;
        hit.pt.x = x;
        hit.pt.y = y;
        hit.flags = 0;
        ScreenToClient(hwnd, &hit.pt);
        int t = (int)SendMessageW(hwnd, TCM_HITTEST, 0, (LPARAM)&hit) + 1;
        if (t <= 0) return sys->accHitTest(x, y, out);
        if (!out) return E_POINTER;
        set_i4(out, t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT v) override {
        int t = tab_of(v);
        if (t == 0) return sys->accDoDefaultAction(v);
        if (t < 0) return E_INVALIDARG;
        select_tab(t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT v, BSTR name) override {
        return tab_of(v) == 0 ? sys->put_accName(v, name) : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT v, BSTR value) override {
        return tab_of(v) == 0 ? sys->put_accValue(v, value) : E_NOTIMPL;
    }
};

// The answer to WM_GETOBJECT for the control's client: an object of ours
// around the system's; 0 when none can be made, and the system answers.
static LRESULT answer_object(HWND h, int kind, int field, WPARAM wparam) {
    IAccessible* sys = NULL;
    if (FAILED(CreateStdAccessibleObject(h, OBJID_CLIENT, IID_ACCESSIBLE, reinterpret_cast<void**>(&sys))) ||
        !sys)
        return 0;
    // From the process heap rather than operator new, which would bring the
    // C++ runtime's exceptions into a program that has none.
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(AccObject));
    if (!block) {
        sys->Release();
        return 0;
    }
    AccObject* o = new (block) AccObject(h, kind, field, sys);
    LRESULT r = LresultFromObject(IID_ACCESSIBLE, wparam, static_cast<IAccessible*>(o));
    // The answer holds its own reference, until the screen reader takes it.
    o->Release();
    return r > 0 ? r : 0;
}

// The annotations outlive the control unless they are cleared when it goes.
static void end_live_region(HWND status) {
    if (!live_props) return;
    MSAAPROPID props[] = {LIVE_SETTING_PROPERTY};
    live_props->ClearHwndProps(status, (DWORD)OBJID_CLIENT, CHILDID_SELF, props, 1);
    live_props->Release();
    live_props = NULL;
}

static void make_live_region(HWND status) {
    if (live_props ||
        FAILED(CoCreateInstance(CLSID_ACC_PROP_SERVICES, NULL, CLSCTX_INPROC_SERVER, IID_ACC_PROP_SERVICES,
                                reinterpret_cast<void**>(&live_props))) ||
        !live_props)
        return;
    VARIANT polite;
    VariantInit(&polite);
    V_VT(&polite) = VT_I4;
    V_I4(&polite) = LIVE_POLITE;
    if (SUCCEEDED(live_props->SetHwndProp(status, (DWORD)OBJID_CLIENT, CHILDID_SELF, LIVE_SETTING_PROPERTY,
                                          polite)))
        return;
    live_props->Release();
    live_props = NULL;
}

static LRESULT CALLBACK access_proc(HWND h, UINT msg, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR data) {
    int kind = (int)(data >> KIND_SHIFT), field = (int)(data & FIELD_MASK);
    switch (msg) {
    case WM_GETOBJECT:
        // The object id comes as a 32-bit value, which a 64-bit lParam may hold unsigned.
        if (kind != KIND_STATUS && (DWORD)l == (DWORD)OBJID_CLIENT) {
            LRESULT r = answer_object(h, kind, field, w);
            if (r) return r;
        }
        break;
    case WM_SETTEXT: {
        // A pad button's caption is the button it holds, which its name tells.
        LRESULT r = DefSubclassProc(h, msg, w, l);
        if (kind == KIND_VALUE && field < nf && F[field].type == FT_PAD)
            NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, h, OBJID_CLIENT, CHILDID_SELF);
        return r;
    }
    case WM_NCDESTROY:
        if (kind == KIND_STATUS) end_live_region(h);
        RemoveWindowSubclass(h, access_proc, id);
        break;
    default: break;
    }
    return DefSubclassProc(h, msg, w, l);
}

static int attach(HWND c, int kind, int field) {
    if (!c || field < 0 || field > FIELD_MASK) return -1;
    DWORD_PTR data = ((DWORD_PTR)kind << KIND_SHIFT) | (DWORD_PTR)field;
    return SetWindowSubclass(c, access_proc, ACCESS_SUBCLASS_ID, data) ? 0 : -1;
}

int access_field(HWND c, int i, int part) {
    return attach(c, part == ACCESS_BROWSE ? KIND_BROWSE : KIND_VALUE, i);
}

int access_tabs(HWND tabs) { return attach(tabs, KIND_TABS, 0); }

// 1 when the control shows text already, 0 when it shows another.
static int shows(HWND c, const wchar_t* text) {
    static wchar_t shown[STATUS_TEXT_CAP];
    size_t n = wcslen(text);
    // A text too long to compare here counts as another: a change is never missed.
    if (!c || n + 1 > STATUS_TEXT_CAP || (size_t)GetWindowTextLengthW(c) != n) return 0;
    shown[0] = 0;
    GetWindowTextW(c, shown, STATUS_TEXT_CAP);
    return wcscmp(shown, text) == 0;
}

// clang-format off
DWORD (WINAPI* status_clock)(void) = GetTickCount;
// clang-format on
static DWORD last_set;  // status_clock when the status line was last given a text
static int set_any;

int access_status_news(HWND status, const wchar_t* text) {
    DWORD now = status_clock();
    int news = !shows(status, text) || !set_any || now - last_set >= STATUS_REPEAT_MS;
    last_set = now;
    set_any = 1;
    return news;
}

int access_status(HWND status) {
    if (attach(status, KIND_STATUS, 0) != 0) return -1;
    make_live_region(status);
    return 0;
}

void access_status_changed(HWND status) {
    if (!status) return;
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, status, OBJID_CLIENT, CHILDID_SELF);
    if (live_props) NotifyWinEvent(EVENT_LIVE_REGION_CHANGED, status, OBJID_CLIENT, CHILDID_SELF);
}
