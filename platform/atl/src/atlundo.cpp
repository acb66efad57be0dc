// The registration's undo journal (see atlundo.h).
#include "atlundo.h"

#include <new>

namespace atl_detail {

namespace {

// One per thread, so registrations on different threads keep separate journals. It points into the
// outermost RegistryTransaction's own m_own, so it must be cleared before that object is gone.
thread_local RegistryUndo *t_active = nullptr;

const DWORD kMaxValueName = 16384;  // the registry's limit, with the terminating zero

}  // namespace

// Works depth first, because RegDeleteKeyA refuses a key that still has subkeys. The first failure
// ends it, and what was deleted by then stays deleted; RemoveTree therefore notes the whole tree
// beforehand.
LONG DeleteTree(HKEY parent, LPCSTR name) {
  UniqueKey key;
  LONG rc = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, key.put());
  if (rc != ERROR_SUCCESS) return rc;
  char child[256];
  // The index stays 0: each pass deletes the child it found, so the next one moves into that
  // place. Counting up would skip children.
  while ((rc = RegEnumKeyA(key.get(), 0, child, sizeof child)) == ERROR_SUCCESS) {
    rc = DeleteTree(key.get(), child);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  // Our own handle is closed first, since a deleted key lingers until its last open handle is
  // closed.
  key.reset();
  return RegDeleteKeyA(parent, name);
}

RegistryUndo *RegistryUndo::Active() { return t_active; }

LONG RegistryUndo::ReadValue(HKEY key, const char *name, ValueImage *out, bool *pExists) {
  *pExists = false;
  for (;;) {
    DWORD type = REG_NONE, size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // A missing value is an answer, not a failure: the caller gets success with *pExists false,
    // and *out is left as it was.
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    out->name = name != nullptr ? name : "";
    out->data.resize(size);
    rc = RegQueryValueExA(key, name, nullptr, &out->type, size ? out->data.data() : nullptr, &size);
    if (rc == ERROR_MORE_DATA) continue;  // it grew in between
    if (rc != ERROR_SUCCESS) return rc;
    // The second query puts the number of bytes really read in size. If the value shrank from 12
    // bytes to 8 between the calls, the buffer is cut to 8.
    out->data.resize(size);
    *pExists = true;
    return ERROR_SUCCESS;
  }
}

LONG RegistryUndo::ReadTree(HKEY key, KeyImage *out) {
  std::vector<char> name(kMaxValueName);
  LONG rc;
  for (DWORD i = 0;; ++i) {
    // Reset on every pass, because RegEnumValueA replaces the capacity with the length of the name
    // it found; a short name would otherwise leave too little room for a longer one.
    DWORD cch = kMaxValueName;
    rc = RegEnumValueA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    ValueImage v;
    bool exists = false;
    rc = ReadValue(key, name.data(), &v, &exists);
    if (rc != ERROR_SUCCESS) return rc;
    // A value that vanished between the enumeration and the read is left out.
    if (exists) out->values.push_back(std::move(v));
  }
  char child[256];
  for (DWORD i = 0;; ++i) {
    rc = RegEnumKeyA(key, i, child, sizeof child);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    UniqueKey sub;
    rc = RegOpenKeyExA(key, child, 0, KEY_READ, sub.put());
    if (rc != ERROR_SUCCESS) return rc;
    // The child is placed in the vector before it is filled, so the recursion writes straight into
    // it. The pointer stays good because the recursive call grows only the child's own vectors.
    out->children.emplace_back();
    out->children.back().name = child;
    rc = ReadTree(sub.get(), &out->children.back());
    if (rc != ERROR_SUCCESS) return rc;
  }
}

// Adds and overwrites but removes nothing, so UndoStep clears the old tree first. A subkey that
// cannot be created is passed over with its descendants, and its siblings still get written.
void RegistryUndo::WriteTree(HKEY key, const KeyImage &image) {
  for (const ValueImage &v : image.values)
    RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  for (const KeyImage &c : image.children) {
    UniqueKey sub;
    if (RegCreateKeyExA(key, c.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, sub.put(),
                        nullptr) == ERROR_SUCCESS)
      WriteTree(sub.get(), c);
  }
}

LONG RegistryUndo::CreateKey(HKEY parent, const std::string &name, HKEY root, const std::string &path, PHKEY phKey,
                             bool *pCreated) {
  *pCreated = false;
  // Everything the note needs is made first, so that noting a key once it is made cannot fail.
  Step step;
  step.kind = Step::RemoveKey;
  step.root = root;
  step.path = path;
  m_steps.reserve(m_steps.size() + 1);
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, phKey,
                            &disposition);
  // A key that was merely opened must stay out of the journal: undoing this step is a DeleteTree,
  // which would take contents that were there before.
  if (rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
    m_steps.push_back(std::move(step));
    *pCreated = true;
  }
  return rc;
}

// `root` and `path` must lead to the same key as `key`: the write goes through the handle, but the
// undo reopens the key by path, as the handle may be closed by then.
LONG RegistryUndo::SetValue(HKEY key, HKEY root, const std::string &path, LPCSTR name, DWORD type, const BYTE *data,
                            DWORD size) {
  Step step;
  step.kind = Step::RestoreValue;
  step.root = root;
  step.path = path;
  LONG rc = ReadValue(key, name, &step.value, &step.existed);
  if (rc != ERROR_SUCCESS) return rc;
  // ReadValue sets no name when the value is absent, yet the undo needs it to delete the new
  // value. A null name becomes "", which the registry also takes as the key's default value.
  step.value.name = name != nullptr ? name : "";
  m_steps.push_back(std::move(step));
  return RegSetValueExA(key, name, 0, type, data, size);
}

LONG RegistryUndo::RemoveTree(HKEY parent, const std::string &name, HKEY root, const std::string &path) {
  Step step;
  step.kind = Step::RestoreTree;
  step.root = root;
  step.path = path;
  {
    // The inner scope closes this handle before DeleteTree runs, so that it does not keep the
    // deleted key alive.
    UniqueKey key;
    LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, key.put());
    if (rc != ERROR_SUCCESS) return rc;  // ERROR_FILE_NOT_FOUND: nothing to delete
    rc = ReadTree(key.get(), &step.tree);
    if (rc != ERROR_SUCCESS) return rc;
  }
  step.existed = true;
  m_steps.push_back(std::move(step));
  return DeleteTree(parent, name.c_str());
}

HRESULT RegistryUndo::NoteTree(HKEY root, const std::string &path) {
  Step step;
  step.kind = Step::RestoreTree;
  step.root = root;
  // A path that is missing from some level on is noted from that level: whatever makes the
  // path makes the levels above it too.
  LONG rc = ERROR_SUCCESS;
  // Tries each prefix in turn. For "A\B\C" with B missing, "A" opens and "A\B" does not, so the
  // step holds "A\B" with existed false, and its undo removes B and C but leaves A. The loop
  // always breaks at npos, before end + 1 could wrap to 0.
  for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
    step.path = path.substr(0, end);
    UniqueKey key;
    rc = RegOpenKeyExA(root, step.path.c_str(), 0, KEY_READ, key.put());
    if (rc == ERROR_FILE_NOT_FOUND) {
      rc = ERROR_SUCCESS;
      break;
    }
    if (rc != ERROR_SUCCESS) break;
    if (end == std::string::npos) {
      rc = ReadTree(key.get(), &step.tree);
      step.existed = true;
      break;
    }
  }
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  m_steps.push_back(std::move(step));
  return S_OK;
}

// Allocates nothing of its own: every name and datum is the step's.
void RegistryUndo::UndoStep(const Step &step) {
  switch (step.kind) {
    case Step::RemoveKey:
      DeleteTree(step.root, step.path.c_str());
      break;
    case Step::RestoreValue: {
      UniqueKey key;
      if (RegOpenKeyExA(step.root, step.path.c_str(), 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) break;
      if (step.existed)
        RegSetValueExA(key.get(), step.value.name.c_str(), 0, step.value.type, step.value.data.data(),
                       static_cast<DWORD>(step.value.data.size()));
      else
        RegDeleteValueA(key.get(), step.value.name.c_str());
      break;
    }
    case Step::RestoreTree: {
      // Whatever stands there now goes first, so that values and subkeys added since the note do
      // not survive among the restored ones.
      DeleteTree(step.root, step.path.c_str());
      if (!step.existed) break;
      UniqueKey key;
      if (RegCreateKeyExA(step.root, step.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          key.put(), nullptr) == ERROR_SUCCESS)
        WriteTree(key.get(), step.tree);
      break;
    }
  }
}

// Going backwards matters when one value is set twice: for a, then b, then c, the steps hold a and
// b, and the undo writes b, then a.
void RegistryUndo::Undo(size_t mark) {
  while (m_steps.size() > mark) {
    // The real registry allocates nothing of the process's; the host's simulated one does, and
    // throws when that fails: the undo goes on with the next step.
    try {
      UndoStep(m_steps.back());
    } catch (const std::bad_alloc &) {
    }
    // Outside the try, so that a step that threw is dropped too and the loop comes to an end.
    m_steps.pop_back();
  }
}

RegistryTransaction::RegistryTransaction() {
  m_journal = t_active != nullptr ? t_active : &m_own;
  // With 3 steps already in an outer journal the mark is 3, and an uncommitted inner scope takes
  // back only the steps from index 3 on. Scopes must therefore end in the reverse order of their
  // start, on the thread that opened them.
  m_mark = m_journal->Size();
  if (m_journal == &m_own) t_active = &m_own;
}

RegistryTransaction::~RegistryTransaction() {
  if (!m_committed) m_journal->Undo(m_mark);
  if (m_journal == &m_own) t_active = nullptr;
}

}  // namespace atl_detail
