// Statements: control flow, assignments and calls as statements.
#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {

// Parses a begin ... end block into a BlockS. ParseStatementList stops in front of "end" without
// consuming it, so the Expect that follows consumes it.
const Stmt* Compiler::ParseCompound() {
  Expect("begin");
  auto* b = S<BlockS>();
  ParseStatementList(b->body, {"end"});
  Expect("end");
  return b;
}

// Collects statements until the next token is one of the given end keywords or input runs out, and
// leaves that terminator unconsumed. Empty statements come back as null and are not stored, so "a;
// ; b end" yields two statements. A ';' is required after each statement unless a terminator
// follows.
void Compiler::ParseStatementList(std::vector<const Stmt*>& into, std::initializer_list<std::string_view> ends) {
  for (;;) {
    bool atEnd = false;
    for (auto e : ends) atEnd = atEnd || Peek(e);
    if (atEnd || AtEnd()) return;
    if (const Stmt* s = ParseStatement()) into.push_back(s);
    bool more = Accept(";");
    atEnd = false;
    for (auto e : ends) atEnd = atEnd || Peek(e);
    if (!more && !atEnd) Fail("';' expected");
  }
}

const Stmt* Compiler::ParseStatement() {
  Nest nest(*this);
  // These tokens begin no statement, so an empty statement such as "then else" or ";;" gives
  // nullptr, which callers accept.
  if (Peek(";") || Peek("end") || Peek("until") || Peek("except") || Peek("finally") || Peek("else")) return nullptr;
  if (Peek("begin")) return ParseCompound();
  if (Accept("if")) {
    // An else-if chain is one statement level however long it is.
    auto* first = S<IfS>();
    // The chain is built in a loop instead of by recursion, and each next IfS is stored both as
    // elseIf and as otherwise. For "if a then x else if b then y else z", two IfS nodes are built,
    // and z becomes the second node's otherwise.
    for (IfS* s = first;;) {
      s->cond = Convert(ParseExpr(), boolean_);
      Expect("then");
      s->then = ParseStatement();
      if (!Accept("else")) break;
      if (!Accept("if")) {
        s->otherwise = ParseStatement();
        break;
      }
      auto* next = S<IfS>();
      s->elseIf = next;
      s->otherwise = next;
      s = next;
    }
    return first;
  }
  if (Accept("while")) {
    auto* s = S<WhileS>();
    s->cond = Convert(ParseExpr(), boolean_);
    Expect("do");
    // loops_ is raised only while the body is parsed and is restored afterwards, so the condition
    // is parsed outside the count.
    ++loops_;
    s->body = ParseStatement();
    --loops_;
    return s;
  }
  if (Accept("repeat")) {
    auto* s = S<RepeatS>();
    // A repeat body holds several statements without begin/end, so they are wrapped in a BlockS
    // ending at "until".
    auto* b = S<BlockS>();
    ++loops_;
    ParseStatementList(b->body, {"until"});
    --loops_;
    Expect("until");
    s->body = b;
    s->cond = Convert(ParseExpr(), boolean_);
    return s;
  }
  if (Accept("for")) return ParseFor();
  if (Accept("case")) return ParseCase();
  if (Accept("try")) return ParseTry();
  if (Accept("raise")) {
    auto* s = S<RaiseS>();
    // A bare "raise" leaves e null. Otherwise only class, string-like or variant values are
    // accepted.
    if (!Peek(";") && !Peek("end") && !Peek("else")) {
      const Expr* e = ParseExpr();
      if (e->type->kind != TypeKind::Class && !e->type->IsStringy() && e->type->kind != TypeKind::Variant)
        Fail("Exception object expected");
      s->e = e;
    }
    return s;
  }
  if (Accept("with")) return ParseWith();
  if (Peek("goto") || Peek("label")) Fail("goto is not supported");
  return ParseSimpleStatement();
}

const Stmt* Compiler::ParseFor() {
  // The token is saved before parsing so that errors point at the start of the loop variable.
  Token at = tok();
  Designator d = ParseDesignator();
  if (d.expr == nullptr || !d.expr->IsLValue() || !d.expr->type->IsOrdinal()) Fail("Ordinal variable expected", at);
  auto* s = S<ForS>();
  s->var = d.expr;
  if (const auto* local = dynamic_cast<const LocalE*>(d.expr)) s->localSlot = local->slot;
  // Char and Boolean variables keep their own VType, and every other ordinal kind is treated as
  // Integer.
  s->vtype = d.expr->type->kind == TypeKind::Char ? VType::Char : d.expr->type->kind == TypeKind::Boolean ? VType::Boolean : VType::Integer;
  Expect(":=");
  s->from = Convert(ParseExpr(), d.expr->type);
  if (Accept("downto")) s->down = true;
  else Expect("to");
  s->to = Convert(ParseExpr(), d.expr->type);
  Expect("do");
  ++loops_;
  s->body = ParseStatement();
  --loops_;
  return s;
}

const Stmt* Compiler::ParseCase() {
  auto* s = S<CaseS>();
  const Expr* sel = ParseExpr();
  // Variant selectors are converted to string, so they fall into the by-string case.
  if (sel->type->kind == TypeKind::Variant) sel = Convert(sel, string_);
  s->byString = sel->type->kind == TypeKind::String;
  if (!s->byString && !sel->type->IsOrdinal()) Fail("Ordinal or string expression expected");
  s->selector = sel;
  Expect("of");
  while (!Peek("end") && !Peek("else") && !AtEnd()) {
    CaseS::Branch b;
    do {
      const Expr* lo = ParseSimple();
      const Expr* hi = lo;
      if (Accept("..")) hi = ParseSimple();
      const Type* want = s->byString ? string_ : sel->type;
      // Labels must be constant. Each label is stored as a range whose ends are equal for a single
      // value, so "1..3, 5" gives the pairs (1,3) and (5,5).
      Value a = ConstValue(Convert(lo, want)), z = ConstValue(Convert(hi, want));
      if (s->byString) {
        a = Immortal(Value::Str(a.AsString()));
        z = Immortal(Value::Str(z.AsString()));
      }
      b.labels.emplace_back(std::move(a), std::move(z));
    } while (Accept(","));
    Expect(":");
    b.body = ParseStatement();
    s->branches.push_back(std::move(b));
    // Branches are separated by ';'. A missing ';' ends the branch list, and "else" or "end" must
    // follow.
    if (!Accept(";")) break;
  }
  // The else part is a statement list up to "end", not a single statement.
  if (Accept("else")) {
    auto* e = S<BlockS>();
    ParseStatementList(e->body, {"end"});
    s->otherwise = e;
  }
  Expect("end");
  return s;
}

const Stmt* Compiler::ParseTry() {
  auto* body = S<BlockS>();
  // The body ends at either "except" or "finally". One try takes only one of these forms.
  ParseStatementList(body->body, {"except", "finally"});
  if (Accept("finally")) {
    auto* s = S<TryFinallyS>();
    s->body = body;
    auto* f = S<BlockS>();
    ParseStatementList(f->body, {"end"});
    Expect("end");
    s->fin = f;
    return s;
  }
  Expect("except");
  auto* s = S<TryExceptS>();
  s->body = body;
  // The token two ahead of "on" is ':' in "on E: T do" and "do" in "on T do". Anything else is
  // parsed as an ordinary handler block.
  if (Peek("on") && (PeekAt(2, ":") || PeekAt(2, "do"))) {
    ParseOnHandlers(*s);
    return s;
  }
  auto* h = S<BlockS>();
  ParseStatementList(h->body, {"end"});
  Expect("end");
  s->handler = h;
  return s;
}

void Compiler::ParseOnHandlers(TryExceptS& s) {
  while (Accept("on")) {
    TryExceptS::Handler h;
    Token name;
    // Right after "on", a ':' one token ahead means the current token is the exception variable's
    // name.
    if (PeekAt(1, ":")) {
      name = tok();
      ExpectIdent();
      Expect(":");
    }
    Token at = tok();
    const Type* t = ParseTypeRef();
    if (t->kind != TypeKind::Class) Fail("Exception class expected", at);
    h.cls = t->cls;
    Expect("do");
    // Each handler gets its own scope, so its exception variable is declared only for that
    // handler's body. Unnamed handlers leave h.slot at its default.
    scopes_.emplace_back();
    if (!name.text.empty()) {
      Symbol v;
      v.kind = Sk::Var;
      v.type = t;
      v.slot = NewLocal(t);
      h.slot = v.slot;
      nameAt_ = name;
      Declare(name.text, v);
    }
    h.body = ParseStatement();
    scopes_.pop_back();
    s.handlers.push_back(h);
    // Handlers are separated by ';', and the last one may omit it before "end" or "else".
    if (!Accept(";") && !Peek("end") && !Peek("else")) Fail("';' expected");
  }
  if (Accept("else")) {
    auto* o = S<BlockS>();
    ParseStatementList(o->body, {"end"});
    s.otherwise = o;
  }
  Expect("end");
  // Errors of the library and the run-time carry no object; an `on` list
  // sees them as instances of this class.
  s.exceptionClass = FindClass("Exception");
}

const Stmt* Compiler::ParseWith() {
  // Truncating withs_ to this size after the body ends the effect of these targets on name lookup.
  std::size_t before = withs_.size();
  std::vector<const Stmt*> setups;
  do {
    Token at = tok();
    Designator d = ParseDesignator();
    const Expr* e = FinishRead(d, at);
    auto* w = S<WithS>();
    if (e->type->kind == TypeKind::Record) {
      // Record targets must be assignable and are held through a pointer-typed slot (link). Class
      // targets are held in a slot of their own type.
      w->link = e->IsLValue();
      if (!w->link) Fail("Record variable expected", at);
    } else if (e->type->kind != TypeKind::Class) {
      Fail("Record or object expected", at);
    }
    w->target = e;
    w->slot = NewLocal(w->link ? pointer_ : e->type);
    // Each entry is pushed before the next target is parsed, so later targets in the same list are
    // parsed with earlier ones already in withs_.
    withs_.push_back({w->slot, e->type, w->link});
    setups.push_back(w);
  } while (Accept(","));
  Expect("do");
  const Stmt* body = ParseStatement();
  withs_.resize(before);
  // Nest the targets: with a, b do S == with a do with b do S.
  for (auto it = setups.rbegin(); it != setups.rend(); ++it) {
    // Every entry in setups was created above by S<WithS>, so this cast recovers that type in
    // order to set body.
    auto* w = const_cast<WithS*>(static_cast<const WithS*>(*it));
    w->body = body;
    body = w;
  }
  return body;
}

const Stmt* Compiler::ParseSimpleStatement() {
  Token at = tok();
  if (tok().kind == TokenKind::Ident) {
    // An identifier naming an intrinsic, and not hidden by a with member, is tried as an intrinsic
    // statement first. A null result falls through to the designator path.
    if (const Symbol* s = LookupPlain(tok().text); s && s->kind == Sk::Intrinsic) {
      if (const Stmt* st = ParseIntrinsicStatement(s->intrinsic)) return st;
    }
  }
  Designator d = ParseDesignator();
  if (Accept(":=")) return MakeAssign(d, ParseExpr(), at);
  // A bare routine name used as a statement becomes a call with no arguments.
  if (d.routine != nullptr) return S<ExprS>(MakeCall(d.routine, {}, d.self, at));
  // Only calls, object creation, indirect calls and intrinsics may stand alone, so a lone variable
  // fails.
  if (d.expr != nullptr && (dynamic_cast<const CallE*>(d.expr) || dynamic_cast<const NewObjectE*>(d.expr) ||
                            dynamic_cast<const IndirectCallE*>(d.expr) || dynamic_cast<const IntrinsicE*>(d.expr)))
    return S<ExprS>(d.expr);
  Fail("Statement expected", at);
}

const Symbol* Compiler::LookupPlain(std::string_view name) {
  // If any active with target has a member of this name, nullptr is returned so the plain symbol
  // does not apply.
  for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) {
    if (WithHas(*it, name)) return nullptr;
  }
  return Lookup(name);
}

bool Compiler::WithHas(const WithEntry& w, std::string_view name) const {
  // Record fields are matched without regard to case. Class targets are checked through FindMethod
  // and FindProperty.
  if (w.type->kind == TypeKind::Record) {
    for (const Field& f : w.type->fields) {
      if (EqualsNoCase(f.name, name)) return true;
    }
    return false;
  }
  return w.type->cls->FindMethod(name) != nullptr || w.type->cls->FindProperty(name) != nullptr;
}

const Stmt* Compiler::MakeAssign(const Designator& d, const Expr* value, const Token& at) {
  if (d.prop != nullptr) {
    // A property assignment needs exactly as many index values as the property declares, and it
    // needs a writer.
    if (d.propIndex.size() != d.prop->indexParams.size()) Fail(fmt::format("Property '{}' needs an index", d.prop->name), at);
    if (d.prop->writer == nullptr) Fail(fmt::format("Property '{}' is read-only", d.prop->name), at);
    return S<PropSetS>(d.obj, d.prop, d.propIndex, Convert(value, d.prop->type));
  }
  if (d.strBase != nullptr) {
    if (!d.strBase->IsLValue()) Fail("Variable expected", at);
    return S<StrCharAssignS>(d.strBase, d.strIndex, Convert(value, char_));
  }
  const Expr* target = d.expr;
  // Inside function F, "F := 3" targets F's result slot, but only when resultSlot is non-negative.
  if (d.routine != nullptr && routine_ != nullptr && d.routine == routine_ && routine_->resultSlot >= 0)
    target = E<LocalE>(routine_->sig.result, routine_->resultSlot);
  if (target == nullptr || !target->IsLValue()) Fail("Left side cannot be assigned to", at);
  const Type* t = target->type;
  if (t->kind == TypeKind::String) {
    // For "s := s + a + b", where the concat's parts are s, a and b, this emits AppendS(s, [a, b])
    // instead of a full assignment.
    if (const auto* c = dynamic_cast<const ConcatE*>(value); c != nullptr && SameStorage(c->parts[0], target)) {
      std::vector<const Expr*> rest(c->parts.begin() + 1, c->parts.end());
      return S<AppendS>(target, std::move(rest));
    }
  }
  const Expr* v = Convert(value, t);
  // Ordinal locals get AssignIntLocalS with WrapOf(t). Everything else uses AssignS, with a
  // deep-copy flag taken from NeedsDeepCopy.
  if (const auto* local = dynamic_cast<const LocalE*>(target); local != nullptr && t->IsOrdinal())
    return S<AssignIntLocalS>(local->slot, v, WrapOf(t));
  return S<AssignS>(target, v, NeedsDeepCopy(t));
}

// Matches only the same node kind with the same slot among locals, globals and links. Every other
// pair counts as different storage, which limits the append form to these cases.
bool Compiler::SameStorage(const Expr* a, const Expr* b) {
  if (auto* x = dynamic_cast<const LocalE*>(a)) {
    auto* y = dynamic_cast<const LocalE*>(b);
    return y && x->slot == y->slot;
  }
  if (auto* x = dynamic_cast<const GlobalE*>(a)) {
    auto* y = dynamic_cast<const GlobalE*>(b);
    return y && x->slot == y->slot;
  }
  if (auto* x = dynamic_cast<const LinkE*>(a)) {
    auto* y = dynamic_cast<const LinkE*>(b);
    return y && x->slot == y->slot;
  }
  return false;
}

std::vector<const Expr*> Compiler::ParseArgs() {
  std::vector<const Expr*> args;
  // Without parentheses, and for "()", the result is an empty list.
  if (Accept("(")) {
    if (!Accept(")")) {
      do {
        args.push_back(ParseExpr());
      } while (Accept(","));
      Expect(")");
    }
  }
  return args;
}

const Expr* Compiler::Lvalue(const Expr* e, const Token& at) {
  if (e == nullptr || !e->IsLValue()) Fail("Variable expected", at);
  return e;
}

const Expr* Compiler::ParseDesignatorExpr() {
  Token at = tok();
  Designator d = ParseDesignator();
  // Property and string-character designators have no plain storage, so they are rejected here.
  if (d.prop != nullptr || d.strBase != nullptr) Fail("Variable expected", at);
  return d.expr;
}

}  // namespace pelk::script
