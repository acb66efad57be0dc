// What a registration changed, so that a registration that fails can be taken back and leave
// the registry as it found it: the keys it created are removed, the values it overwrote get their
// old data back, and a subtree it deleted (ForceRemove, Delete, a type library's key it rewrites)
// is written back as it was. Keys and values it did not touch are never visited.
//
// Each change is noted before it is made, so that a change that fails halfway (a subtree deleted
// in part) is taken back too. The journal holds everything the undo needs: taking it back
// allocates nothing of ours, so it also runs when memory has run out.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace atl_detail {

// An open key, closed on every way out.
class UniqueKey {
 public:
  UniqueKey() = default;
  ~UniqueKey() { reset(); }
  UniqueKey(const UniqueKey &) = delete;
  UniqueKey &operator=(const UniqueKey &) = delete;
  HKEY get() const { return m_h; }
  HKEY *put() {
    reset();
    return &m_h;
  }
  void reset(HKEY h = nullptr) {
    if (m_h != nullptr) RegCloseKey(m_h);
    m_h = h;
  }
  HKEY release() {
    HKEY h = m_h;
    m_h = nullptr;
    return h;
  }

 private:
  HKEY m_h = nullptr;
};

// Deletes a key with everything below it.
LONG DeleteTree(HKEY parent, LPCSTR name);

class RegistryUndo {
 public:
  RegistryUndo() = default;
  RegistryUndo(const RegistryUndo &) = delete;
  RegistryUndo &operator=(const RegistryUndo &) = delete;

  // Creates or opens the key `name` (one level) below `parent`; `path` is that key's path from
  // `root`. A key it makes is noted, so that the undo removes it; one it opens is not.
  LONG CreateKey(HKEY parent, const std::string &name, HKEY root, const std::string &path, PHKEY phKey,
                 bool *pCreated);
  // Writes a value of a key that was there before; its old data (or that it had none) is noted.
  LONG SetValue(HKEY key, HKEY root, const std::string &path, LPCSTR name, DWORD type, const BYTE *data, DWORD size);
  // Deletes the key `name` below `parent` with everything under it, noted as it was.
  LONG RemoveTree(HKEY parent, const std::string &name, HKEY root, const std::string &path);
  // Notes the subtree at `path` as it is, before something else rewrites it.
  HRESULT NoteTree(HKEY root, const std::string &path);

  // Takes back every change noted since the journal held `mark` changes, the last first, and
  // forgets them.
  void Undo(size_t mark = 0);
  size_t Size() const { return m_steps.size(); }

  // The journal that registration calls on this thread add to, or null.
  static RegistryUndo *Active();

 private:
  struct ValueImage {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  struct KeyImage {
    std::string name;
    std::vector<ValueImage> values;
    std::vector<KeyImage> children;
  };
  struct Step {
    enum Kind { RemoveKey, RestoreValue, RestoreTree } kind = RemoveKey;
    HKEY root = nullptr;
    std::string path;
    bool existed = false;   // RestoreValue: the value was there; RestoreTree: the key was
    ValueImage value;       // RestoreValue
    KeyImage tree;          // RestoreTree: the key's values and subkeys (its name unused)
  };

  // The journal's functions throw std::bad_alloc before a change is made, never after.
  static LONG ReadValue(HKEY key, const char *name, ValueImage *out, bool *pExists);
  static LONG ReadTree(HKEY key, KeyImage *out);
  static void WriteTree(HKEY key, const KeyImage &image);
  static void UndoStep(const Step &step);

  std::vector<Step> m_steps;

  friend class RegistryTransaction;
};

// A registration's scope: the outermost one on a thread owns the journal, inner ones (the
// registry updater that a module's registration calls) add to it. One that ends uncommitted
// takes back the changes made in it; a committed inner one leaves its changes to the outer one,
// which can still take them back.
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction &) = delete;
  RegistryTransaction &operator=(const RegistryTransaction &) = delete;

  RegistryUndo &Journal() { return *m_journal; }
  void Commit() { m_committed = true; }

 private:
  RegistryUndo m_own;
  RegistryUndo *m_journal;
  size_t m_mark;
  bool m_committed = false;
};

}  // namespace atl_detail
