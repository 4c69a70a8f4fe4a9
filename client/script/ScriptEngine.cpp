/*
 * Runs loaded script trees in a fixed array of slots, advancing each busy slot by one step per
 * StepScripts call. A slot keeps its current node. Enter descends from a node to the next one that
 * needs its own step (block, declaration, assignment, while or the program body). Resume performs
 * that step and names the next current node, with Up handing control back to a parent and
 * recording which child returned. Each call pushes a frame and a fresh variable table holding its
 * arguments, and builtins are driven through the body node until the host reports them finished.
 * Expressions are evaluated entirely within a step by walking the tree.
 */
#include "client/script/ScriptEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "client/script/ScriptVariables.h"
#include "common/ResFile.h"

namespace kv {

// False with an empty error means the pack is closed or lacks the file, which Start treats as
// absent and then tries the plain name. A non-empty error means the file exists but did not load.
bool IScriptHost::LoadScript(const char* file, SScriptTree* out, std::string* error) {
  error->clear();
  if (!PackEnsureOpen() || PackFind(file) < 0) return false;
  return ScriptLoadFromPack(file, out, error);
}

namespace {

// Depth limit for procedure calls. A builtin may still be pushed at depth 64, so frames has one
// entry more, and tables one more again for the script's own.
constexpr int kMaxUserCalls = 64;
// A builtin sits on top of the user calls; the script's own table is below them.
constexpr int kMaxFrames = kMaxUserCalls + 1;
constexpr uint32_t kNone = kScriptNoNode;

enum EJump : uint8_t { kJumpNone = 0, kJumpBreak = 1, kJumpContinue = 2, kJumpReturn = 3 };

bool IsBuiltin(uint16_t n) {
  return (n >= kSbPrint && n <= kSbNop) || (n >= kSbCommand && n <= kSbLockUi);
}

struct SFrame {
  uint32_t call = kNone;
  uint16_t proc = 0;
};

struct SSlot {
  bool busy = false;
  bool fresh = false;  // started during this frame's stepping: waits for the next frame
  std::string name;
  SScriptTree tree;
  std::vector<uint16_t> place;                       // index of each node among its parent's children
  std::vector<std::pair<uint16_t, uint32_t>> procs;  // (name number, procedure node), sorted
  // The last procedure in file order; Start runs it, and procedure number 0 calls it.
  uint32_t lastProc = kNone;

  // Node the next StepScripts call resumes; kNone ends the slot.
  uint32_t current = kNone;
  uint32_t from = kNone;  // the node that last handed control back to its parent
  // Pending break, continue or return, passed up through blocks until a while or a call clears it.
  uint8_t jump = kJumpNone;
  uint16_t builtin = 0;  // pending builtin
  // How many times the pending builtin has been driven; 0 on its first step.
  int repeat = 0;
  std::string text;  // the pending builtin's text
  SFrame frames[kMaxFrames];
  // Number of active frames; the innermost call's variables are tables[depth].
  int depth = 0;
  CScriptVariables tables[kMaxFrames + 1];  // [0] the script's own, [d] the call at depth d

  CScriptVariables& Table() { return tables[depth]; }
};

}  // namespace

struct CScriptEngine::Impl {
  IScriptHost* host;
  SSlot slots[kScriptSlots];
  SScriptTree scratch;
  std::string value;  // string results of assignments
  std::string message;
  // One flag for all slots, set by the has-item builtin and by assignment, and read back as a
  // system variable.
  int itemFlag = 0;
  // Slot whose lock builtin turned the lock on, or -1; ending that slot turns the lock off.
  int lockOwner = -1;
  // True inside StepScripts, so scripts started then are marked fresh.
  bool stepping = false;
  SSlot* run = nullptr;  // the slot being evaluated
  int runIndex = -1;

  explicit Impl(IScriptHost* h) : host(h) {
    value.reserve(kScriptStringMax);
    message.reserve(256);
  }

  // ---- tree access ----------------------------------------------------------------
  const SScriptTree& T() const { return run->tree; }
  const SScriptNode& N(uint32_t i) const { return run->tree.nodes[i]; }
  uint32_t Kid(uint32_t i, int k) const {
    const SScriptNode& n = N(i);
    // An out-of-range child index gives kNone, so missing optional children read as absent.
    return k >= 0 && k < n.count ? run->tree.kids[n.first + uint32_t(k)] : kNone;
  }
  uint8_t KindOf(uint32_t i) const { return i == kNone ? 0 : N(i).kind; }
  // Text of the operator token that is the first child of an operator node.
  const char* OpText(uint32_t opNode) const {
    uint32_t t = opNode == kNone ? kNone : Kid(opNode, 0);
    if (t == kNone || N(t).kind != kSkToken) return "";
    return T().Text(N(t));
  }

  void Fail(const char* fmt, unsigned a) {
    char buf[192];
    std::snprintf(buf, sizeof buf, fmt, a);
    message.assign(run->name).append(": ").append(buf);
    host->Error(message.c_str());
  }

  // ---- variables --------------------------------------------------------------------
  static bool IsSystem(uint16_t v) { return v >= kSvStory && v <= kSvLevel; }

  int32_t ReadSystem(uint16_t v) {
    switch (v) {
      case kSvStory:
        return host->Story();
      case kSvItemFlag:
        return itemFlag;
      case kSvElapsed:
        // Ticks since the stamp, kept to 16 bits and correct across wrap: age low bits 0x0010 with
        // stamp 0xFFF0 give 0x20, that is 32.
        return int32_t((host->Age() - host->Stamp()) & 0xFFFFu);
      case kSvStage:
        // Scripts see the stage one higher than the host's value.
        return host->Stage() + 1;
      case kSvCellX:
        return host->CellX();
      case kSvCellY:
        return host->CellY();
      case kSvRandom:
        return host->Random100();
      case kSvLevel:
        return host->Level();
    }
    return 0;
  }

  void WriteSystem(uint16_t v, int32_t x) {
    // Only story and the item flag can be written; assignments to the other system variables are
    // dropped.
    if (v == kSvStory)
      host->SetStory(int16_t(x));
    else if (v == kSvItemFlag)
      itemFlag = x;
  }

  const SScriptVar* ReadVar(uint16_t v) {
    const SScriptVar* e = run->Table().Find(v);
    if (!e) Fail("variable %u is not declared", v);
    return e;
  }

  // ---- expressions ------------------------------------------------------------------
  // Single-child expression nodes only pass their child's value on.
  uint32_t Skip(uint32_t n) const {
    // The inner expression is a paren's child 1, so a unary wrapping "(x)" reduces to x, as does a
    // one-operand sum or compare.
    for (;;) {
      uint8_t k = KindOf(n);
      if ((k == kSkLogical || k == kSkCompare || k == kSkSum || k == kSkProduct) && N(n).count == 1)
        n = Kid(n, 0);
      else if (k == kSkUnary && N(n).count == 1 && KindOf(Kid(n, 0)) == kSkParen)
        n = Kid(Kid(n, 0), 1);
      else if (k == kSkParen)
        n = Kid(n, 1);
      else
        return n;
    }
  }

  // A "+" sum takes the type of its leftmost operand, so "a" + 1 is a string and 1 + "a" an int.
  // "-" sums, prefix operators other than "%", and system variables are int. An undeclared
  // variable counts as int.
  uint8_t TypeOf(uint32_t n) {
    for (;;) {
      n = Skip(n);
      switch (KindOf(n)) {
        case kSkSum:
          if (std::strcmp(OpText(Kid(n, 1)), "+") != 0) return kStInt;
          n = Kid(n, 0);
          continue;
        case kSkUnary: {
          uint32_t t = Kid(n, 0);
          if (N(n).count >= 2) return std::strcmp(OpText(n), "%") == 0 ? kStString : kStInt;
          if (KindOf(t) != kSkToken) return kStInt;
          const SScriptNode& tok = N(t);
          if (tok.tokenKind == kTokString) return kStString;
          if (tok.tokenKind != kTokIdent || IsSystem(tok.value)) return kStInt;
          const SScriptVar* e = run->Table().Find(tok.value);
          return e ? e->type : kStInt;
        }
        default:
          return kStInt;
      }
    }
  }

  int32_t IntOf(uint32_t n) {
    n = Skip(n);
    switch (KindOf(n)) {
      case kSkLogical: {
        // Both operands are evaluated first with no short circuit, so a system read such as the
        // random value is still taken when the left side already decides.
        int32_t a = IntOf(Kid(n, 0)), b = IntOf(Kid(n, 2));
        return std::strcmp(OpText(Kid(n, 1)), "&&") == 0 ? (a && b) : (a || b);
      }
      case kSkCompare: {
        int32_t a = IntOf(Kid(n, 0)), b = IntOf(Kid(n, 2));
        const char* op = OpText(Kid(n, 1));
        if (!std::strcmp(op, ">")) return a > b;
        if (!std::strcmp(op, ">=")) return a >= b;
        if (!std::strcmp(op, "==")) return a == b;
        if (!std::strcmp(op, "<=")) return a <= b;
        if (!std::strcmp(op, "<")) return a < b;
        // Any operator not listed falls to inequality.
        return a != b;
      }
      case kSkSum: {
        // Unsigned arithmetic, so overflow wraps instead of being undefined.
        uint32_t a = uint32_t(IntOf(Kid(n, 0))), b = uint32_t(IntOf(Kid(n, 2)));
        return int32_t(std::strcmp(OpText(Kid(n, 1)), "+") == 0 ? a + b : a - b);
      }
      case kSkProduct: {
        int32_t a = IntOf(Kid(n, 0)), b = IntOf(Kid(n, 2));
        if (std::strcmp(OpText(Kid(n, 1)), "*") == 0) return int32_t(uint32_t(a) * uint32_t(b));
        // Division by zero yields -1 instead of trapping. Otherwise the quotient truncates toward
        // zero: -7 / 2 is -3.
        if (b == 0) return -1;
        if (b == -1) return int32_t(0u - uint32_t(a));  // INT_MIN / -1 stays INT_MIN
        return a / b;
      }
      case kSkUnary: {
        if (N(n).count >= 2) {
          int32_t v = IntOf(Kid(n, 1));
          const char* op = OpText(n);
          if (!std::strcmp(op, "-")) return int32_t(0u - uint32_t(v));
          if (!std::strcmp(op, "!")) return v == 0;
          return 0;  // "%" is a string
        }
        uint32_t t = Kid(n, 0);
        if (KindOf(t) != kSkToken) return 0;
        const SScriptNode& tok = N(t);
        if (tok.tokenKind == kTokNumber) return tok.value;
        if (tok.tokenKind != kTokIdent) return 0;
        if (IsSystem(tok.value)) return ReadSystem(tok.value);
        const SScriptVar* e = ReadVar(tok.value);
        // A string variable read as an int gives 0, and an undeclared one reports an error and
        // gives 0.
        return e && e->type == kStInt ? e->i : 0;
      }
      default:
        return 0;
    }
  }

  // Sums append left then right as text. A "%" prefix formats its operand as a number. String
  // literals and string variables append up to the cap, and anything else is evaluated as an int
  // and appended in decimal. Example: "x" + y with int y = 5 gives "x5".
  void StrOf(uint32_t n, std::string& out) {
    for (;;) {
      n = Skip(n);
      switch (KindOf(n)) {
        case kSkSum:
          StrOf(Kid(n, 0), out);
          n = Kid(n, 2);
          continue;
        case kSkUnary: {
          uint32_t t = Kid(n, 0);
          if (N(n).count >= 2 && std::strcmp(OpText(n), "%") == 0) {
            ScriptAppendInt(out, IntOf(Kid(n, 1)));
            return;
          }
          if (N(n).count >= 2 || KindOf(t) != kSkToken) break;
          const SScriptNode& tok = N(t);
          if (tok.tokenKind == kTokString) {
            const char* s = T().Text(tok);
            ScriptAppendCapped(out, s, std::strlen(s));
            return;
          }
          if (tok.tokenKind == kTokIdent && !IsSystem(tok.value)) {
            const SScriptVar* e = ReadVar(tok.value);
            if (!e) return;
            if (e->type == kStString)
              ScriptAppendCapped(out, e->s.data(), e->s.size());
            else
              ScriptAppendInt(out, e->i);
            return;
          }
          break;
        }
        default:
          break;
      }
      ScriptAppendInt(out, IntOf(n));
      return;
    }
  }

  // ---- slots ------------------------------------------------------------------------
  bool Prepare(SSlot& s) {
    // Rejects a tree whose root is not a body, then builds the lookups and resets the stepping
    // state and the script's own table.
    const SScriptTree& t = s.tree;
    if (t.nodes.empty() || t.nodes[0].kind != kSkBody) return false;
    // place lets a block continue after the child that just returned; child references out of
    // range are skipped.
    s.place.assign(t.nodes.size(), 0);
    for (const SScriptNode& n : t.nodes)
      for (uint16_t k = 0; k < n.count; ++k)
        if (n.first + k < t.kids.size() && t.kids[n.first + k] < s.place.size())
          s.place[t.kids[n.first + k]] = k;
    s.procs.clear();
    s.lastProc = kNone;
    const SScriptNode& root = t.nodes[0];
    for (uint16_t k = 0; k < root.count; ++k) {
      uint32_t p = t.kids[root.first + k];
      const SScriptNode& pn = t.nodes[p];
      if (pn.kind != kSkProc || pn.count < 2) continue;
      s.procs.emplace_back(t.nodes[t.kids[pn.first + 1]].value, p);
      s.lastProc = p;
    }
    // Procedures are the root's proc children with at least two children, keyed by the number in
    // child 1. The stable sort keeps file order among equal numbers, so FindProc's lower_bound
    // picks the first of duplicates.
    std::stable_sort(s.procs.begin(), s.procs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    s.current = kNone;
    s.from = kNone;
    s.jump = kJumpNone;
    s.builtin = 0;
    s.repeat = 0;
    s.depth = 0;
    s.tables[0].Clear();
    return true;
  }

  uint32_t FindProc(uint16_t number) const {
    // Number 0 names the last procedure in the file.
    if (number == 0) return run->lastProc;
    auto it = std::lower_bound(run->procs.begin(), run->procs.end(), number,
                               [](const auto& e, uint16_t v) { return e.first < v; });
    return it != run->procs.end() && it->first == number ? it->second : kNone;
  }

  // The procedure's statement with its parameters bound to the newest arguments.
  uint32_t BindProc(uint32_t proc) {
    const SScriptNode& p = N(proc);
    uint32_t stmt = kNone, params = kNone;
    for (int k = 0; k < p.count; ++k) {
      uint32_t c = Kid(proc, k);
      if (KindOf(c) == kSkParams) params = c;
      if (KindOf(c) == kSkStatement) stmt = c;
    }
    if (params != kNone) {
      CScriptVariables& table = run->Table();
      // Parameter names sit at even child positions, and arguments were stored under keys 0, 2, 4
      // and so on, so the k-th argument is renamed to the k-th parameter's number. A parameter
      // without an argument stays undeclared, and reading it reports an error; extra arguments
      // keep their numeric keys.
      for (int k = 0; 2 * k < N(params).count; ++k) {
        uint32_t id = Kid(params, 2 * k);
        if (SScriptVar* e = table.Find(uint16_t(2 * k))) e->key = N(id).value;
      }
    }
    return stmt;
  }

  // Releases the lock if this slot holds it. The tree stays in the slot until the next Start swaps
  // it out.
  void End(int index) {
    SSlot& s = slots[index];
    s.busy = false;
    s.fresh = false;
    s.name.clear();
    s.current = kNone;
    s.builtin = 0;
    s.depth = 0;
    if (lockOwner == index) {
      lockOwner = -1;
      host->SetLock(0);
    }
  }

  // ---- stepping -----------------------------------------------------------------------
  uint32_t Up(uint32_t n) {
    // Records the child handing back, so the parent's Resume can continue after it.
    run->from = n;
    return N(n).parent;
  }

  // Descends through statements, controls, ifs and calls without spending a step, evaluating if
  // conditions and call arguments on the way, and stops at the first node that needs its own step.
  // An empty statement or any other kind goes straight back to its parent.
  uint32_t Enter(uint32_t n) {
    for (;;) {
      if (n == kNone) return kNone;
      switch (N(n).kind) {
        case kSkStatement:
        case kSkControl:
          if (N(n).count == 0) return Up(n);
          n = Kid(n, 0);
          continue;
        case kSkBlock:
        case kSkDecl:
        case kSkAssign:
        case kSkWhile:
        case kSkBody:
          run->from = kNone;
          return n;
        case kSkIf:
          // An if's condition is child 1 and its then-branch child 2; with five or more children,
          // the else-branch is child 4. A false if with no else hands back to its parent.
          if (IntOf(Kid(n, 1)) != 0) {
            n = Kid(n, 2);
          } else if (N(n).count >= 5) {
            n = Kid(n, 4);
          } else {
            return Up(n);
          }
          continue;
        case kSkJump: {
          uint8_t b = N(n).byte;
          // Byte 'b' breaks, 'c' continues, and anything else returns.
          run->jump = b == 'b' ? kJumpBreak : b == 'c' ? kJumpContinue : kJumpReturn;
          return Up(n);
        }
        case kSkCall: {
          bool descend = false;
          uint32_t next = EnterCall(n, &descend);
          if (!descend) return next;
          n = next;
          continue;
        }
        default:
          return Up(n);
      }
    }
  }

  // Returns the node that becomes current (the call itself, its parent, or the program
  // body for a builtin), or with *descend the procedure's statement to enter.
  uint32_t EnterCall(uint32_t n, bool* descend) {
    SSlot& s = *run;
    uint32_t nameTok = Kid(n, 1);
    if (nameTok == kNone) return Up(n);
    uint16_t proc = N(nameTok).value;
    // A call node already on the frame stack is skipped, so the same call site does nothing while
    // it is still active.
    for (int d = 0; d < s.depth; ++d)
      if (s.frames[d].call == n) return Up(n);
    bool builtin = IsBuiltin(proc);
    if (!builtin && s.depth >= kMaxUserCalls) {
      Fail("more than 64 calls active; call of %u skipped", proc);
      return Up(n);
    }
    // The table one above the current depth becomes the callee's. It is filled with arguments
    // under keys 0, 2, 4 and so on, matching their even positions among the argument list's
    // children.
    CScriptVariables& args = s.tables[s.depth + 1];
    args.Clear();
    uint32_t list = Kid(n, 3);
    if (KindOf(list) == kSkArgs) {
      for (int k = 0; 2 * k < N(list).count; ++k) {
        uint32_t e = Kid(list, 2 * k);
        uint8_t type = TypeOf(e);
        // Evaluated before the entry exists, as the caller's table is the one in use.
        int32_t iv = 0;
        value.clear();
        if (type == kStInt)
          iv = IntOf(e);
        else
          StrOf(e, value);
        SScriptVar* v = args.Add(uint16_t(2 * k), type);
        if (!v) {
          Fail("more than 512 arguments; argument %u dropped", unsigned(k));
          continue;
        }
        v->i = iv;
        if (type == kStString) v->s.assign(value);
      }
    }
    s.frames[s.depth] = SFrame{n, proc};
    ++s.depth;
    // A builtin becomes pending and control moves to node 0. That node's Resume drives the builtin
    // each step until it ends, then returns to this call.
    if (builtin) {
      s.builtin = proc;
      s.repeat = 0;
      s.from = kNone;
      return 0;  // the program body
    }
    uint32_t p = FindProc(proc);
    // An unknown procedure leaves the call current, so the next step just pops its frame.
    if (p == kNone) {
      s.from = kNone;
      return n;
    }
    uint32_t stmt = BindProc(p);
    // A procedure without a statement resumes at itself and hands back through the body to the
    // call.
    if (stmt == kNone) {
      s.from = kNone;
      return p;
    }
    *descend = true;
    return stmt;
  }

  uint32_t Resume(uint32_t n) {
    SSlot& s = *run;
    const SScriptNode& node = N(n);
    switch (node.kind) {
      case kSkBlock: {
        // A pending jump skips the rest of the block.
        if (s.jump != kJumpNone) return Up(n);
        // On first entry, start at child 1; after a child statement returns, go to the child after
        // it. Example: with statements at children 1 and 2, the return of child 1 leads to child
        // 2. The return of child 2 leads to child 3, which is not a statement, so the block ends.
        int next = s.from != kNone && N(s.from).parent == n ? s.place[s.from] + 1 : 1;
        uint32_t c = Kid(n, next);
        if (KindOf(c) != kSkStatement) return Up(n);
        return Enter(c);
      }
      case kSkDecl: {
        uint32_t type = Kid(n, 0), id = Kid(n, 1);
        if (type != kNone && id != kNone) {
          uint16_t v = N(id).value;
          // Declares in the current table: the script's own at depth 0, otherwise the innermost
          // call's. Type byte 's' makes a string; any other makes an int.
          if (!s.Table().Declare(v, N(type).byte == 's' ? kStString : kStInt))
            Fail("variable table full; declaration of %u dropped", v);
        }
        return Up(n);
      }
      case kSkAssign:
        Assign(n);
        return Up(n);
      case kSkWhile: {
        // A return passes through the loop, and a break stops it and is cleared. A continue or a
        // normal end of the body clears the jump and re-tests child 1, entering body child 2 while
        // it is nonzero; each test costs one step.
        if (s.jump == kJumpReturn) return Up(n);
        if (s.jump == kJumpBreak) {
          s.jump = kJumpNone;
          return Up(n);
        }
        s.jump = kJumpNone;
        if (IntOf(Kid(n, 1)) != 0) return Enter(Kid(n, 2));
        return Up(n);
      }
      case kSkCall:
        // Pops this call's frame; clearing jump is where a return stops.
        if (s.depth > 0) --s.depth;
        s.jump = kJumpNone;
        return Up(n);
      case kSkBody:
        // Each step calls Builtin with the count of earlier tries and stays on the body until it
        // returns true. Then depth 0 ends the script; otherwise control goes back to the innermost
        // call, which pops its frame on the next step. A procedure's end also arrives here through
        // its parent, the body.
        if (s.builtin != 0) {
          if (!Builtin(s.builtin, s.repeat++)) return n;
          s.builtin = 0;
        }
        if (s.depth == 0) return kNone;
        s.from = kNone;
        return s.frames[s.depth - 1].call;
      default:  // statement, control, if, procedure
        return Up(n);
    }
  }

  void Assign(uint32_t n) {
    uint32_t id = Kid(n, 0), expr = Kid(n, 2);
    if (id == kNone || expr == kNone) return;
    uint16_t v = N(id).value;
    uint8_t type = TypeOf(expr);
    int32_t iv = 0;
    value.clear();
    if (type == kStInt)
      iv = IntOf(expr);
    else
      StrOf(expr, value);
    if (IsSystem(v)) {
      if (type == kStInt) WriteSystem(v, iv);
      return;
    }
    SScriptVar* e = run->Table().Find(v);
    if (!e) {
      Fail("variable %u is not declared", v);
      return;
    }
    // A value whose type differs from the declaration is dropped without an error: after int x,
    // assigning "a" leaves x unchanged. A string assigned to a system variable is dropped in the
    // same way.
    if (e->type != type) return;
    if (type == kStInt)
      e->i = iv;
    else
      e->s.assign(value);
  }

  // ---- builtins -------------------------------------------------------------------------
  int32_t ArgInt(int k) {
    // Argument k is stored under key 2k; missing or string arguments read as 0.
    const SScriptVar* e = run->Table().Find(uint16_t(2 * k));
    return e && e->type == kStInt ? e->i : 0;
  }

  void ArgText(int k, std::string& out) {
    const SScriptVar* e = run->Table().Find(uint16_t(2 * k));
    if (!e) return;
    if (e->type == kStString)
      ScriptAppendCapped(out, e->s.data(), e->s.size());
    else
      ScriptAppendInt(out, e->i);
  }

  void JoinedText(std::string& out) {
    // Every entry of the current table in order, strings as text and ints in decimal: arguments
    // "HP " and 5 give "HP 5".
    out.clear();
    const CScriptVariables& t = run->Table();
    for (int k = 0; k < t.Count(); ++k) {
      const SScriptVar& e = t.At(k);
      if (e.type == kStString)
        ScriptAppendCapped(out, e.s.data(), e.s.size());
      else
        ScriptAppendInt(out, e.i);
    }
  }

  // "$$id$$" becomes the player's name, any other "$$name$$" goes; an opening pair with
  // no closing pair stays as written.
  void Markers(const std::string& in, std::string& out) {
    // With player name P, "Hi $$id$$!" gives "Hi P!", "a$$x$$b" gives "ab", and "a$$b" stays
    // "a$$b".
    out.clear();
    const char* player = host->PlayerName();
    size_t i = 0;
    while (i < in.size()) {
      if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '$') {
        size_t close = in.find("$$", i + 2);
        if (close == std::string::npos) {
          ScriptAppendCapped(out, in.data() + i, in.size() - i);
          return;
        }
        if (close - (i + 2) == 2 && in.compare(i + 2, 2, "id") == 0)
          ScriptAppendCapped(out, player, std::strlen(player));
        i = close + 2;
        continue;
      }
      // A byte of 0x81 or more is copied together with the byte after it, so a second byte equal
      // to '$' never opens a marker.
      size_t step = static_cast<uint8_t>(in[i]) >= 0x81 && i + 1 < in.size() ? 2 : 1;
      ScriptAppendCapped(out, in.data() + i, step);
      i += step;
    }
  }

  // True when the builtin has ended.
  bool Builtin(uint16_t number, int repeat) {
    SSlot& s = *run;
    switch (number) {
      case kSbPrint:
        if (repeat == 0) {
          JoinedText(s.text);
          host->PrintStarted(s.text.c_str());
        }
        host->Print(s.text.c_str());
        // Print repeats every step and ends once repeat reaches 10, so the text is passed to the
        // host on 11 steps.
        return repeat >= 10;
      case kSbFadeIn:
      case kSbFadeOut:
        // Starts the fade once, then waits for the host to report it done.
        if (repeat == 0) number == kSbFadeIn ? host->FadeIn() : host->FadeOut();
        return host->FadeDone();
      case kSbNop:
        return true;
      case kSbCommand:
        host->PostCommand(ArgInt(0));
        return true;
      case kSbAnnounce:
        if (repeat == 0) {
          value.clear();
          ArgText(0, value);
          Markers(value, s.text);
          host->Announce(s.text.c_str());
        }
        return host->AnnouncementTaken();
      case kSbHasItem:
        // The result goes to the shared item flag, for scripts to read as a system variable.
        itemFlag = host->HasItem(ArgInt(0)) ? 1 : 0;
        return true;
      case kSbGiveItem:
        host->GiveItem(ArgInt(0));
        return true;
      case kSbTakeItem:
        host->TakeItem(ArgInt(0));
        return true;
      case kSbStampTime:
        // Stores the low 16 bits of the age, the reference point for the elapsed variable.
        host->SetStamp(uint16_t(host->Age() & 0xFFFFu));
        return true;
      case kSbRunScript: {
        s.text.clear();
        ArgText(0, s.text);
        // Start repoints run and runIndex at the new slot, so this slot's are saved and restored.
        SSlot* self = run;
        int selfIndex = runIndex;
        int r = Start(s.text.c_str());
        run = self;
        runIndex = selfIndex;
        host->ScriptStarted(s.text.c_str(), r);
        return true;
      }
      case kSbLockUi: {
        int32_t v = ArgInt(0);
        // Recording the owner lets End turn the lock off when this script ends; 0 clears the
        // owner.
        lockOwner = v != 0 ? runIndex : -1;
        host->SetLock(v);
        return true;
      }
    }
    return true;
  }

  // ---- starting ---------------------------------------------------------------------------
  int Start(const char* name) {
    // Tries the name followed by the story in upper-case hex padded to four digits, then the plain
    // name only when that file is absent. Example: story 3 and "Intro" try "Intro0003.scr", then
    // "Intro.scr". The load goes into scratch before the duplicate and free-slot checks.
    char file[kScriptStringMax + 32];
    std::string error;
    std::snprintf(file, sizeof file, "%s%04X.scr", name, unsigned(int(host->Story())));
    bool ok = host->LoadScript(file, &scratch, &error);
    if (!ok && error.empty()) {
      std::snprintf(file, sizeof file, "%s.scr", name);
      ok = host->LoadScript(file, &scratch, &error);
    }
    if (!ok) {
      if (!error.empty()) host->Error(error.c_str());
      return 0;
    }
    // A name already running, or no free slot, gives 0.
    for (const SSlot& s : slots)
      if (s.busy && s.name == name) return 0;
    int index = -1;
    for (int k = 0; k < kScriptSlots; ++k)
      if (!slots[k].busy) {
        index = k;
        break;
      }
    if (index < 0) return 0;
    SSlot& s = slots[index];
    // The swap gives the slot the new tree and leaves its old one in scratch for the next load.
    std::swap(s.tree, scratch);
    if (!Prepare(s)) {
      message.assign(file).append(": not a program");
      host->Error(message.c_str());
      return 0;
    }
    s.name.assign(name);
    s.busy = true;
    // Started during StepScripts, the slot waits for the next call, whether its index is ahead of
    // or behind the slot being stepped.
    s.fresh = stepping;
    run = &s;
    runIndex = index;
    // Calling procedure 0 starts the last procedure, with the script's own table.
    uint32_t stmt = s.lastProc == kNone ? kNone : BindProc(s.lastProc);
    // Enter runs now, so conditions and calls up to the first step are evaluated inside Start. 1
    // is returned even if the script ends here. With no procedure, the body becomes current and
    // ends the script on the next step.
    s.current = stmt == kNone ? 0 : Enter(stmt);
    if (s.current == kNone) End(index);
    return 1;
  }
};

CScriptEngine::CScriptEngine(IScriptHost* host) : m_impl(new Impl(host)) {}

CScriptEngine::~CScriptEngine() {
  delete m_impl;
}

// Saves and restores the slot being evaluated, so a host callback can start scripts in the middle
// of a step. Null runs as the empty name.
int CScriptEngine::RunScript(const char* name) {
  Impl& m = *m_impl;
  SSlot* run = m.run;
  int runIndex = m.runIndex;
  int r = m.Start(name ? name : "");
  m.run = run;
  m.runIndex = runIndex;
  return r;
}

// Performs one Resume per busy, non-fresh slot, in slot order. Fresh marks clear only after every
// slot is done, so scripts started during this call first run on the next.
void CScriptEngine::StepScripts() {
  Impl& m = *m_impl;
  m.stepping = true;
  for (int k = 0; k < kScriptSlots; ++k) {
    SSlot& s = m.slots[k];
    if (!s.busy || s.fresh) continue;
    m.run = &s;
    m.runIndex = k;
    uint32_t next = m.Resume(s.current);
    if (!s.busy) continue;  // stopped from inside a host call
    s.current = next;
    if (next == kNone) m.End(k);
  }
  for (SSlot& s : m.slots) s.fresh = false;
  m.run = nullptr;
  m.runIndex = -1;
  m.stepping = false;
}

// Ending through End also releases a lock held by a script.
void CScriptEngine::StopAll() {
  for (int k = 0; k < kScriptSlots; ++k)
    if (m_impl->slots[k].busy) m_impl->End(k);
}

// Out-of-range slots read as not busy, and their name as "".
bool CScriptEngine::Busy(int slot) const {
  return slot >= 0 && slot < kScriptSlots && m_impl->slots[slot].busy;
}

const char* CScriptEngine::SlotName(int slot) const {
  return slot >= 0 && slot < kScriptSlots ? m_impl->slots[slot].name.c_str() : "";
}

int CScriptEngine::BusyCount() const {
  int n = 0;
  for (const SSlot& s : m_impl->slots) n += s.busy ? 1 : 0;
  return n;
}

}  // namespace kv
