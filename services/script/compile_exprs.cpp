// Expressions: operator levels, designators, calls, conversions, typecasts
// and constant folding.
#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {

// "x is C" yields a Boolean, and "x as C" yields a value typed as C. The class name is checked
// before the operand's type.
const Expr* Compiler::ClassTest(const Expr* obj) {
  Token at = tok();
  bool cast = Peek("as");
  Next();
  std::string name = ExpectIdent();
  const ClassType* cls = FindClass(name);
  if (cls == nullptr) Fail(fmt::format("Class expected, '{}' found", name), at);
  if (obj->type->kind != TypeKind::Class) Fail("Object expected", at);
  return E<ClassTestE>(cast ? cls->type : boolean_, obj, cls, cast);
}

// A chain of one level is read in a loop, never by recursion per link; only
// brackets and calls nest (through ParseFactor, which counts them).
const Expr* Compiler::ParseLevel(int level) {
  // kLevels is indexed by level: 0 is relational and lowest, 1 is adding, and 2 is multiplying.
  // Operands at level 2 are factors.
  static constexpr std::span<const OpWord> kLevels[] = {kRelational, kAdding, kMultiplying};
  auto operand = [&] { return level == 2 ? ParseFactor() : ParseLevel(level + 1); };
  auto isText = [](const Expr* e) { return e->type->IsStringy(); };
  const Expr* l = operand();
  std::vector<const Expr*> text;  // a run of '+' on text, joined at its end
  Token textAt;
  auto join = [&] {
    if (!text.empty()) l = JoinText(text, textAt);
    text.clear();
  };
  for (;;) {
    const OpWord* hit = nullptr;
    for (const OpWord& w : kLevels[level]) {
      if (Peek(w.word)) {
        hit = &w;
        break;
      }
    }
    if (hit == nullptr) {
      join();
      // "is" and "as" are handled at the relational level, from left to right, together with the
      // comparison operators.
      if (level == 0 && (Peek("is") || Peek("as"))) {
        l = ClassTest(l);
        continue;
      }
      return l;
    }
    Token at = tok();
    Next();
    const Expr* r = operand();
    // A run starts only when both sides are text; after that, every text operand joins it. For 'a'
    // + s + 'b' + 'c', the run is ['a', s, 'b', 'c'], and JoinText makes it ['a', s, 'bc'].
    if (hit->op == Op::Add && isText(r) && (text.empty() ? isText(l) : true)) {
      if (text.empty()) {
        text.push_back(l);
        textAt = at;
      }
      text.push_back(r);
      continue;
    }
    join();
    const Expr* e = Binary(hit->op, l, r, at);
    // A non-constant result is one level deeper than its deeper operand. A left-leaning chain like
    // a*b*c*... grows by one per operator, so a long one hits kMaxExprDepth even though it is read
    // in a loop.
    if (!e->IsConst()) {
      const std::uint32_t depth = std::max(l->depth, r->depth) + 1;
      if (depth > kMaxExprDepth) Fail("Nesting too deep", at);
      const_cast<Expr*>(e)->depth = std::max(e->depth, depth);
    }
    l = e;
  }
}

// Flattens nested ConcatE parts and merges neighbouring constants, with characters turned into
// one-byte strings. For 'ab' + 'c' + s + 'd', the result is ConcatE['abc', s, 'd'].
const Expr* Compiler::JoinText(const std::vector<const Expr*>& parts, const Token& at) {
  std::vector<const Expr*> out;
  std::string pending;  // constant neighbours, merged
  bool havePending = false;
  auto flush = [&] {
    if (havePending) out.push_back(Const(string_, Value::Str(std::move(pending))));
    pending.clear();
    havePending = false;
  };
  auto add = [&](const Expr* e) {
    if (const auto* c = dynamic_cast<const ConstE*>(e)) {
      pending.append(c->v.type() == VType::Char ? std::string(1, static_cast<char>(c->v.i())) : std::string(c->v.StrView()));
      // The running length of the merged constant is checked on each append.
      if (pending.size() > kMaxConstBytes) Fail("Script too large: its constants exceed the compiler's memory budget", at);
      havePending = true;
      return;
    }
    flush();
    out.push_back(e);
  };
  for (const Expr* p : parts) {
    if (const auto* c = dynamic_cast<const ConcatE*>(p)) {
      for (const Expr* q : c->parts) add(q);
    } else {
      add(p);
    }
  }
  // If out is empty, every part was constant, and the whole join becomes a single string constant.
  if (out.empty()) return Const(string_, Value::Str(std::move(pending)));
  flush();
  return E<ConcatE>(string_, std::move(out));
}

const Expr* Compiler::ParseFactor() {
  Nest nest(*this);
  const Token& t = tok();
  Token at = t;
  switch (t.kind) {
    case TokenKind::Int: {
      std::int64_t v = t.ival;
      Next();
      // A literal that fits in 32 signed bits is an Integer. Otherwise it is an Int64; 3000000000,
      // for example, is an Int64.
      return Const(v >= INT32_MIN && v <= INT32_MAX ? integer_ : int64_, Value::Int(v));
    }
    case TokenKind::Real: {
      double v = t.rval;
      Next();
      return Const(real_, Value::Real(v));
    }
    case TokenKind::Str: {
      std::string s = t.text;
      Next();
      // A one-character literal is a Char. Any other length, including zero, is a String.
      if (s.size() == 1) return Const(char_, Value::Char(static_cast<unsigned char>(s[0])));
      return Const(string_, Value::Str(std::move(s)));
    }
    case TokenKind::End: Fail("Unexpected end of the script");
    default: break;
  }
  if (Accept("(")) {
    const Expr* e = ParseExpr();
    Expect(")");
    // A parenthesised expression may still be followed by a member access, an index or a call.
    return PostfixOnValue(e);
  }
  if (Accept("not")) {
    const Expr* e = ParseFactor();
    // A Variant operand is converted to Boolean first. An integer operand gives a bitwise not that
    // wraps to its own type.
    if (e->type->kind == TypeKind::Variant) e = Convert(e, boolean_);
    if (e->type->kind == TypeKind::Boolean) return Fold(E<NotE>(boolean_, e, Wrap::None));
    if (e->type->kind == TypeKind::Integer) return Fold(E<NotE>(e->type, e, WrapOf(e->type)));
    Fail("Boolean or integer expected", at);
  }
  if (Accept("-")) {
    const Expr* e = ParseFactor();
    // A Variant is negated at run time as 0 - e.
    if (e->type->kind == TypeKind::Variant) return E<VariantBinE>(variant_, Op::Sub, Const(integer_, Value::Int(0)), e);
    if (e->type->kind == TypeKind::Real) return Fold(E<NegE>(real_, e, Wrap::None));
    if (e->type->kind == TypeKind::Integer) {
      // A 64-bit operand stays Int64, and a signed narrower one gives Integer. An unsigned operand
      // narrower than 64 bits widens to Int64.
      const Type* rt = e->type->bits == 64 ? int64_ : (e->type->isSigned ? integer_ : int64_);
      // -2147483648 is a 32-bit constant, not a wrapped one.
      if (e->IsConst() && e->type == int64_ && -ConstValue(e).AsInt() == INT32_MIN) return Const(integer_, Value::Int(INT32_MIN));
      return Fold(E<NegE>(rt, e, WrapOf(rt)));
    }
    Fail("Number expected", at);
  }
  if (Accept("+")) return ParseFactor();
  // Only a plain routine can have its address taken, not a method bound to an object. Each use
  // builds a new Proc type with a copy of the signature.
  if (Accept("@")) {
    Designator d = ParseDesignator();
    if (d.routine == nullptr || d.self != nullptr) Fail("Routine expected", at);
    Type* pt = NewType(TypeKind::Proc, "");
    pt->sig = std::make_shared<Signature>(d.routine->sig);
    return Const(pt, Value::Proc(d.routine));
  }
  if (Accept("nil")) return Const(nil_, Value::Nil());
  if (Peek("[")) return ParseSetLiteral();
  Designator d = ParseDesignator();
  return FinishRead(d, at);
}

// Square brackets hold either a set or an open-array literal. Only the lower item of each entry
// decides whether the literal can be a set.
const Expr* Compiler::ParseSetLiteral() {
  Expect("[");
  std::vector<std::pair<const Expr*, const Expr*>> ranges;
  std::vector<const Expr*> items;
  const Type* elem = nullptr;
  bool ordinal = true;
  if (!Peek("]")) {
    do {
      const Expr* lo = ParseExpr();
      const Expr* hi = nullptr;
      if (Accept("..")) hi = ParseExpr();
      items.push_back(lo);
      if (!lo->type->IsOrdinal() || hi != nullptr) {
        if (!lo->type->IsOrdinal()) ordinal = false;
      }
      if (elem == nullptr) elem = lo->type;
      ranges.emplace_back(lo, hi);
    } while (Accept(","));
  }
  Expect("]");
  bool anyRange = false;
  for (auto& r : ranges) anyRange = anyRange || r.second != nullptr;
  // The literal is an array if any item is not ordinal, or if there are no ranges and the items
  // differ in kind. [1, 'a'] is an array and [1, 2] is a set. ['a'..'c', 1.5] fails.
  if (!ordinal || (!anyRange && !ranges.empty() && ElementsDiffer(items))) {
    // An open array literal: [1, 'a', x].
    if (anyRange) Fail("Ordinal expected in a set");
    return E<ArrayLitE>(arrayOfConst_, std::move(items));
  }
  // Integer items, and the empty [], use the shared anySet_. Other ordinal items get a new set
  // type over the first item's type.
  Type* st = anySet_;
  if (elem != nullptr && elem->kind != TypeKind::Integer) {
    st = NewType(TypeKind::Set, "");
    st->elem = elem;
  }
  // Not folded yet: as an open array argument the items must stay apart.
  return E<SetLitE>(st, std::move(ranges));
}

// Only kinds are compared, so two Integer types with different bounds do not count as different.
bool Compiler::ElementsDiffer(const std::vector<const Expr*>& items) {
  for (const Expr* e : items) {
    if (e->type->kind != items[0]->type->kind) return true;
  }
  return false;
}

const Expr* Compiler::PostfixOnValue(const Expr* e) {
  Designator d;
  d.expr = e;
  ParsePostfix(d);
  return FinishRead(d, tok());
}

// Turns a pending designator into a value. A property needs its full index and a reader. A string
// index reads one Char. A routine named without arguments is called with none.
const Expr* Compiler::FinishRead(Designator& d, const Token& at) {
  if (d.prop != nullptr) {
    if (d.propIndex.size() != d.prop->indexParams.size()) Fail(fmt::format("Property '{}' needs an index", d.prop->name), at);
    if (d.prop->reader == nullptr) Fail(fmt::format("Property '{}' is write-only", d.prop->name), at);
    return E<PropGetE>(d.prop->type, d.obj, d.prop, d.propIndex);
  }
  if (d.strBase != nullptr) return E<StrIndexE>(char_, d.strBase, d.strIndex);
  if (d.routine != nullptr) return MakeCall(d.routine, {}, d.self, at);
  if (d.isClassRef) Fail("Class reference used as a value", at);
  if (d.expr == nullptr) Fail("Expression expected", at);
  return d.expr;
}

// Names are looked up in with-targets first, innermost first, and then in the normal scopes.
Designator Compiler::ParseDesignator() {
  Token at = tok();
  if (tok().kind != TokenKind::Ident || tok().keyword) {
    if (Peek("inherited")) Fail("'inherited' is not supported");
    Fail("Identifier expected");
  }
  std::string name = tok().text;
  Next();
  Designator d;
  // Names of with-targets come first, innermost first.
  for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) {
    if (!WithHas(*it, name)) continue;
    const Expr* base = it->link ? static_cast<const Expr*>(E<LinkE>(it->type, it->slot))
                                : static_cast<const Expr*>(E<LocalE>(it->type, it->slot));
    Member(d, base, name, at);
    ParsePostfix(d);
    return d;
  }
  const Symbol* s = Lookup(name);
  if (s == nullptr) Fail(fmt::format("Unknown identifier '{}'", name), at);
  switch (s->kind) {
    case Sk::Const:
      d.expr = Const(s->type, s->value);
      break;
    case Sk::Var:
      if (s->global) d.expr = E<GlobalE>(s->type, s->slot);
      else if (s->link) d.expr = E<LinkE>(s->type, s->slot);
      else d.expr = E<LocalE>(s->type, s->slot);
      break;
    case Sk::Routine:
      // A routine followed by '(' is called at once. Otherwise it stays pending, so FinishRead
      // calls it or '@' takes its address.
      if (Peek("(")) {
        auto args = ParseArgs();
        d.expr = MakeCall(s->routine, std::move(args), nullptr, at);
      } else {
        d.routine = s->routine;
      }
      break;
    case Sk::Type:
      // A type name followed by '(' is a typecast. A bare class name becomes a class reference,
      // which must go on to ".Constructor".
      if (Peek("(")) {
        Next();
        const Expr* e = ParseExpr();
        Expect(")");
        d.expr = Typecast(e, s->type, at);
      } else if (s->type->kind == TypeKind::Class) {
        d.isClassRef = true;
        d.classRef = s->type->cls;
      } else {
        Fail("Type used as a value", at);
      }
      break;
    case Sk::Intrinsic:
      d.expr = ParseIntrinsicCall(s->intrinsic, at);
      break;
  }
  ParsePostfix(d);
  return d;
}

// Applies '.', '[...]', a call through a procedural value, and '^' repeatedly until none of them
// follows.
void Compiler::ParsePostfix(Designator& d) {
  for (;;) {
    Token at = tok();
    if (Accept(".")) {
      std::string member = ExpectIdent();
      // On a class reference, the member must be a constructor, and Class.Create(args) becomes a
      // NewObjectE.
      if (d.isClassRef) {
        Routine* ctor = d.classRef->FindMethod(member);
        if (ctor == nullptr || !ctor->isConstructor) Fail(fmt::format("Constructor expected, '{}' found", member), at);
        auto args = ParseArgs();
        const ClassType* cls = d.classRef;
        d = Designator();
        d.expr = E<NewObjectE>(cls->type, cls, ctor, ConvertArgs(ctor, std::move(args), at));
        continue;
      }
      // Whatever is pending is read as a value first, so f.x calls a parameterless f before the
      // member access.
      const Expr* base = FinishRead(d, at);
      d = Designator();
      Member(d, base, member, at);
      continue;
    }
    if (Peek("[")) {
      Next();
      std::vector<const Expr*> idx;
      do {
        idx.push_back(ParseExpr());
      } while (Accept(","));
      Expect("]");
      // The first brackets after an indexed property supply that property's index.
      if (d.prop != nullptr && !d.prop->indexParams.empty() && d.propIndex.empty()) {
        d.propIndex = ConvertIndex(d.prop, idx, at);
        continue;
      }
      const Expr* base = FinishRead(d, at);
      d = Designator();
      // Indexes are applied one at a time, so m[i, j] equals m[i][j]. An object with a default
      // property takes all the remaining indexes. A String or Variant base takes only the last
      // one.
      for (std::size_t k = 0; k < idx.size(); ++k) {
        const Type* bt = base->type;
        if (bt->kind == TypeKind::Class) {
          const Property* p = bt->cls->FindDefault();
          if (p == nullptr) Fail("Class has no default property", at);
          std::vector<const Expr*> rest(idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end());
          d.obj = base;
          d.prop = p;
          d.propIndex = ConvertIndex(p, rest, at);
          base = nullptr;
          break;
        }
        if (bt->kind == TypeKind::String || bt->kind == TypeKind::Variant) {
          if (k + 1 != idx.size()) Fail("Too many indexes", at);
          d.strBase = bt->kind == TypeKind::Variant ? Convert(base, string_) : base;
          d.strIndex = Convert(idx[k], int64_);
          base = nullptr;
          break;
        }
        if (bt->kind != TypeKind::Array && bt->kind != TypeKind::DynArray && bt->kind != TypeKind::OpenArray) Fail("Array type required", at);
        base = E<IndexE>(bt->elem, base, Convert(idx[k], int64_));
      }
      if (base != nullptr) d.expr = base;
      continue;
    }
    // A call through a procedural value has a void_ type when its signature has no result.
    if (Peek("(") && d.expr != nullptr && d.expr->type->kind == TypeKind::Proc) {
      auto args = ParseArgs();
      const Signature* sig = d.expr->type->sig.get();
      auto* call = E<IndirectCallE>(sig->result ? sig->result : void_, d.expr, std::vector<const Expr*>{});
      call->args = ConvertArgsSig(*sig, std::move(args), at, "procedure variable");
      d.expr = call;
      continue;
    }
    // '^' is accepted and has no effect.
    if (Accept("^")) continue;
    return;
  }
}

// Record fields are matched without regard to case, and their position becomes the FieldE index.
// On a class, methods are searched before properties. A method without '(' stays pending with its
// object as self.
void Compiler::Member(Designator& d, const Expr* base, const std::string& name, const Token& at) {
  const Type* t = base->type;
  if (t->kind == TypeKind::Record) {
    for (std::size_t i = 0; i < t->fields.size(); ++i) {
      if (EqualsNoCase(t->fields[i].name, name)) {
        d.expr = E<FieldE>(t->fields[i].type, base, static_cast<int>(i));
        return;
      }
    }
    Fail(fmt::format("Unknown field '{}'", name), at);
  }
  if (t->kind == TypeKind::Class) {
    if (Routine* m = t->cls->FindMethod(name)) {
      if (Peek("(")) {
        auto args = ParseArgs();
        d.expr = MakeCall(m, std::move(args), base, at);
      } else {
        d.routine = m;
        d.self = base;
      }
      return;
    }
    if (const Property* p = t->cls->FindProperty(name)) {
      d.obj = base;
      d.prop = p;
      return;
    }
    Fail(fmt::format("Unknown member '{}' of {}", name, t->cls->name), at);
  }
  Fail("Record or object expected", at);
}

std::vector<const Expr*> Compiler::ConvertIndex(const Property* p, std::vector<const Expr*> idx, const Token& at) {
  if (idx.size() != p->indexParams.size()) Fail("Wrong number of indexes", at);
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = Convert(idx[i], p->indexParams[i].type);
  return idx;
}

// A constructor reached without an object or class reference has no self and is rejected.
const Expr* Compiler::MakeCall(Routine* r, std::vector<const Expr*> args, const Expr* self, const Token& at) {
  if (r->isConstructor && self == nullptr) Fail("Constructor needs a class", at);
  auto converted = ConvertArgs(r, std::move(args), at);
  const Type* rt = r->sig.result ? r->sig.result : void_;
  return E<CallE>(rt, r, std::move(converted), self);
}

std::vector<const Expr*> Compiler::ConvertArgs(const Routine* r, std::vector<const Expr*> args, const Token& at) {
  return ConvertArgsSig(r->sig, std::move(args), at, r->name);
}

// Missing trailing arguments are filled from the parameter defaults. var and out arguments must be
// variables with matching types, unless the parameter is untyped. Open arrays take literals and
// arrays. All other arguments are converted to the parameter type.
std::vector<const Expr*> Compiler::ConvertArgsSig(const Signature& sig, std::vector<const Expr*> args, const Token& at,
                                        const std::string& name) {
  const auto& params = sig.params;
  if (args.size() > params.size()) Fail(fmt::format("Too many arguments for '{}'", name), at);
  for (std::size_t i = args.size(); i < params.size(); ++i) {
    if (!params[i].hasDefault) Fail(fmt::format("Not enough arguments for '{}'", name), at);
    args.push_back(E<ConstE>(params[i].type, params[i].def));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    if (p.mode == Param::Var || p.mode == Param::Out) {
      if (!args[i]->IsLValue()) Fail(fmt::format("Variable required for argument {} of '{}'", i + 1, name), at);
      if (p.type != variant_ && !SameForVar(args[i]->type, p.type))
        Fail(fmt::format("Types of actual and formal var parameters must be identical (argument {} of '{}')", i + 1, name), at);
      continue;
    }
    if (p.type->kind == TypeKind::OpenArray) {
      args[i] = ConvertOpenArray(args[i], p.type, at);
      continue;
    }
    args[i] = Convert(args[i], p.type);
  }
  return args;
}

// Integers match by width and signedness, so differently bounded subranges of the same width
// match. A derived class matches its base. Other kinds match only when they are the same type.
bool Compiler::SameForVar(const Type* a, const Type* b) {
  if (a == b) return true;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case TypeKind::Integer: return a->bits == b->bits && a->isSigned == b->isSigned;
    case TypeKind::String: case TypeKind::Char: case TypeKind::Real: case TypeKind::Boolean: case TypeKind::Variant: return true;
    case TypeKind::DynArray: return SameForVar(a->elem, b->elem);
    case TypeKind::Class: return a->cls->DerivesFrom(b->cls);
    default: return false;
  }
}

// Returns null unless e is an array or set literal. A set literal used here may not contain
// ranges. For array of const (anyElem), the items keep their own types.
const Expr* Compiler::ArrayFromLiteral(const Expr* e, const Type* target, const Token& at) {
  std::vector<const Expr*> items;
  if (const auto* lit = dynamic_cast<const ArrayLitE*>(e)) {
    items = lit->items;
  } else if (const auto* set = dynamic_cast<const SetLitE*>(e)) {
    for (const auto& [lo, hi] : set->ranges) {
      if (hi != nullptr) Fail("Ordinal range in an array argument", at);
      items.push_back(lo);
    }
  } else {
    return nullptr;
  }
  if (!target->anyElem) {
    for (auto& item : items) item = Convert(item, target->elem);
  }
  return E<ArrayLitE>(target, std::move(items));
}

// Dynamic and open arrays pass as they are. A static array is wrapped in a ZeroBased conversion.
const Expr* Compiler::ConvertOpenArray(const Expr* e, const Type* target, const Token& at) {
  if (const Expr* lit = ArrayFromLiteral(e, target, at)) return lit;
  const Type* t = e->type;
  if ((t->kind == TypeKind::DynArray || t->kind == TypeKind::OpenArray) && (target->anyElem || SameForVar(t->elem, target->elem))) return e;
  if (t->kind == TypeKind::Array && (target->anyElem || SameForVar(t->elem, target->elem))) return E<ConvE>(target, Conv::ZeroBased, e);
  Fail("Incompatible types: array expected", at);
}

// Allows more than Convert does. Ordinals wrap into the target. A String becomes a Char. Objects
// and pointers become integers. Any object or nil can be cast to any class without a check, and
// such a Copy cast is never folded.
const Expr* Compiler::Typecast(const Expr* e, const Type* t, const Token& at) {
  const Type* s = e->type;
  if (s == t) return e;
  if (t->IsOrdinal()) {
    if (s->kind == TypeKind::Variant) return Convert(e, t);
    if (s->IsOrdinal()) {
      if (t->kind == TypeKind::Boolean) return Fold(E<ConvE>(t, Conv::OrdToBool, e));
      return Fold(E<ConvE>(t, Conv::IntWrap, e, t->kind == TypeKind::Integer || t->kind == TypeKind::Char ? WrapOf(t) : Wrap::None));
    }
    if (s->kind == TypeKind::String && t->kind == TypeKind::Char) return Fold(E<ConvE>(t, Conv::ToChar, e));
    if (s->kind == TypeKind::Class || s->kind == TypeKind::Pointer) return E<ConvE>(t, Conv::ToInt, e, WrapOf(t));
  }
  if (t->kind == TypeKind::Real && (s->IsNumeric() || s->kind == TypeKind::Variant)) return Convert(e, t);
  if (t->kind == TypeKind::String && (s->IsStringy() || s->kind == TypeKind::Variant)) return Convert(e, t);
  if (t->kind == TypeKind::Variant) return Convert(e, t);
  if (t->kind == TypeKind::Class && (s->kind == TypeKind::Class || s == nil_)) {
    auto* c = E<ConvE>(t, Conv::Copy, e);
    return c;
  }
  if (t->kind == TypeKind::Pointer) return E<ConvE>(t, Conv::Copy, e);
  Fail(fmt::format("Invalid typecast from {} to {}", TypeName(s), TypeName(t)), at);
}

// Unnamed types are described by their kind for error messages.
std::string Compiler::TypeName(const Type* t) {
  if (!t->name.empty()) return t->name;
  switch (t->kind) {
    case TypeKind::Set: return "set";
    case TypeKind::Array: case TypeKind::DynArray: case TypeKind::OpenArray: return "array";
    case TypeKind::Record: return "record";
    case TypeKind::Enum: return "enumeration";
    case TypeKind::Proc: return "procedure";
    case TypeKind::Void: return "no value";
    default: return "?";
  }
}

// Implicit conversion rules. An integer whose range fits inside the target is returned unchanged,
// while anything else gets an IntWrap node; for example, Int64 into Integer wraps. Enums match
// when their name lists are equal. A record converts only to itself.
const Expr* Compiler::Convert(const Expr* e, const Type* t) {
  const Type* s = e->type;
  if (s == t) return e;
  auto mismatch = [&]() -> const Expr* {
    Fail(fmt::format("Incompatible types: '{}' and '{}'", TypeName(t), TypeName(s)));
  };
  if (s->kind == TypeKind::Void) Fail("Expression has no value");
  switch (t->kind) {
    case TypeKind::Integer:
      if (s->kind == TypeKind::Integer) {
        if (s->low >= t->low && s->high <= t->high) return e;
        return Fold(E<ConvE>(t, Conv::IntWrap, e, WrapOf(t)));
      }
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToInt, e, WrapOf(t));
      return mismatch();
    case TypeKind::Enum:
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToInt, e, Wrap::S64);
      if (s->kind == TypeKind::Enum && s->enumNames == t->enumNames) return e;
      return mismatch();
    case TypeKind::Real:
      if (s->kind == TypeKind::Integer) return Fold(E<ConvE>(t, Conv::IntToReal, e));
      if (s->kind == TypeKind::Real) return e;
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToReal, e);
      return mismatch();
    case TypeKind::Boolean:
      if (s->kind == TypeKind::Boolean) return e;
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToBool, e);
      return mismatch();
    case TypeKind::Char:
      if (s->kind == TypeKind::Char) return e;
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToChar, e);
      return mismatch();
    case TypeKind::String:
      if (s->kind == TypeKind::String) return e;
      if (s->kind == TypeKind::Char) return Fold(E<ConvE>(t, Conv::CharToStr, e));
      if (s->kind == TypeKind::Variant) return E<ConvE>(t, Conv::ToStr, e);
      return mismatch();
    case TypeKind::Variant:
      if (s->kind == TypeKind::Set || s->kind == TypeKind::Proc) return mismatch();
      // A Variant never holds a lone character: 'x' in a Variant is text.
      if (s->kind == TypeKind::Char) return Fold(E<ConvE>(string_, Conv::CharToStr, e));
      return e;
    case TypeKind::Set:
      if (s->kind == TypeKind::Set && (s == anySet_ || t->elem == nullptr || s->elem == t->elem || s->elem->kind == t->elem->kind))
        return Fold(e);
      return mismatch();
    case TypeKind::Array:
    case TypeKind::Record:
      if (s->kind == t->kind && s->kind == TypeKind::Array && s->low == t->low && s->high == t->high && SameForVar(s->elem, t->elem)) return e;
      return mismatch();
    case TypeKind::DynArray:
    case TypeKind::OpenArray:
      // nil becomes a constant holding the target's default value.
      if (s == nil_) return Const(t, DefaultValue(t));
      if (const Expr* lit = ArrayFromLiteral(e, t, tok())) return lit;
      if ((s->kind == TypeKind::DynArray || s->kind == TypeKind::OpenArray) && (t->anyElem || SameForVar(s->elem, t->elem))) return e;
      return mismatch();
    case TypeKind::Class:
      if (s == nil_) return e;
      if (s->kind == TypeKind::Class && s->cls->DerivesFrom(t->cls)) return e;
      if (s->kind == TypeKind::Variant) return e;
      return mismatch();
    case TypeKind::Interface:
      if (s == nil_ || s->kind == TypeKind::Class || s->kind == TypeKind::Interface) return e;
      return mismatch();
    case TypeKind::Pointer:
      if (s->kind == TypeKind::Pointer || s->kind == TypeKind::Class || s->kind == TypeKind::Interface) return e;
      return mismatch();
    case TypeKind::Proc:
      if (s == nil_) return Const(t, Value::Proc(nullptr));
      // Procedural types match on parameter count and on whether a result exists. Parameter types
      // are not compared.
      if (s->kind == TypeKind::Proc && s->sig && t->sig && s->sig->params.size() == t->sig->params.size() &&
          (s->sig->result == nullptr) == (t->sig->result == nullptr))
        return e;
      return mismatch();
    case TypeKind::Void:
      return mismatch();
  }
  return mismatch();
}

// A local variable keeps its slot and a constant keeps its value, for the specialised compare
// nodes. Any other expression keeps only e.
IntOperand Compiler::Operand(const Expr* e) {
  IntOperand o;
  o.e = e;
  if (const auto* local = dynamic_cast<const LocalE*>(e)) {
    o.kind = IntOperand::Local;
    o.slot = local->slot;
  } else if (e->IsConst()) {
    o.kind = IntOperand::Constant;
    o.k = static_cast<const ConstE*>(e)->v.i();
  }
  return o;
}

// Two constant operands are folded. Otherwise each listed operator gets its own template node, and
// any other operator uses the generic IntBinE.
const Expr* Compiler::IntBin(const Type* t, Op op, const Expr* l, const Expr* r) {
  Wrap w = WrapOf(t);
  if (l->IsConst() && r->IsConst()) return Fold(E<IntBinE>(t, op, w, l, r));
  switch (op) {
    case Op::Add: return IntBinFor<Op::Add>(t, w, l, r);
    case Op::Sub: return IntBinFor<Op::Sub>(t, w, l, r);
    case Op::Mul: return IntBinFor<Op::Mul>(t, w, l, r);
    case Op::And: return IntBinFor<Op::And>(t, w, l, r);
    case Op::Or: return IntBinFor<Op::Or>(t, w, l, r);
    case Op::Xor: return IntBinFor<Op::Xor>(t, w, l, r);
    case Op::Shl: return IntBinFor<Op::Shl>(t, w, l, r);
    case Op::Shr: return IntBinFor<Op::Shr>(t, w, l, r);
    case Op::IDiv: return IntBinFor<Op::IDiv>(t, w, l, r);
    case Op::Mod: return IntBinFor<Op::Mod>(t, w, l, r);
    default: return E<IntBinE>(t, op, w, l, r);
  }
}

const Expr* Compiler::CmpInt(Op op, const Expr* l, const Expr* r) {
  if (l->IsConst() && r->IsConst()) return Fold(E<CmpE>(boolean_, op, CmpMode::Int, l, r));
  switch (op) {
    case Op::Eq: return E<CmpIntT<Op::Eq>>(boolean_, Operand(l), Operand(r));
    case Op::Ne: return E<CmpIntT<Op::Ne>>(boolean_, Operand(l), Operand(r));
    case Op::Lt: return E<CmpIntT<Op::Lt>>(boolean_, Operand(l), Operand(r));
    case Op::Le: return E<CmpIntT<Op::Le>>(boolean_, Operand(l), Operand(r));
    case Op::Gt: return E<CmpIntT<Op::Gt>>(boolean_, Operand(l), Operand(r));
    default: return E<CmpIntT<Op::Ge>>(boolean_, Operand(l), Operand(r));
  }
}

// If either operand is 64-bit, the result is Int64. Two unsigned 32-bit operands give Cardinal.
// One unsigned 32-bit operand gives Int64 so both ranges fit; Cardinal + Integer, for example, is
// Int64. Anything else gives Integer.
const Type* Compiler::IntResult(const Type* a, const Type* b) {
  if (a->bits == 64 || b->bits == 64) return int64_;
  bool ua = !a->isSigned && a->bits == 32, ub = !b->isSigned && b->bits == 32;
  if (ua && ub) return cardinal_;
  if (ua || ub) return int64_;
  return integer_;
}

const Expr* Compiler::Binary(Op op, const Expr* l, const Expr* r, const Token& at) {
  const Type* a = l->type;
  const Type* b = r->type;
  auto bad = [&]() -> const Expr* { Fail(fmt::format("Operator not applicable to '{}' and '{}'", TypeName(a), TypeName(b)), at); };
  bool cmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  if (op == Op::In) {
    if (b->kind != TypeKind::Set) return bad();
    // The left side of "in" may be a Variant, which is converted to Integer.
    if (a->kind == TypeKind::Variant) l = Convert(l, integer_);
    else if (!a->IsOrdinal()) return bad();
    return Fold(E<InE>(boolean_, l, Fold(r)));
  }
  if (a->kind == TypeKind::Void || b->kind == TypeKind::Void) return bad();
  if (a->kind == TypeKind::Variant || b->kind == TypeKind::Variant) {
    auto ok = [](const Type* t) { return t->IsOrdinal() || t->IsNumeric() || t->IsStringy() || t->kind == TypeKind::Variant; };
    if (!ok(a) || !ok(b)) return bad();
    if (cmp) return E<CmpE>(boolean_, op, CmpMode::Variant, l, r);
    return E<VariantBinE>(variant_, op, l, r);
  }
  if (cmp) {
    if (a->kind == TypeKind::Set && b->kind == TypeKind::Set) return Fold(E<CmpE>(boolean_, op, CmpMode::Set, Fold(l), Fold(r)));
    if (a->IsStringy() && b->IsStringy()) {
      // Two Chars compare as integers. A Char against a String compares as text.
      if (a->kind == TypeKind::Char && b->kind == TypeKind::Char) return CmpInt(op, l, r);
      return Fold(E<CmpE>(boolean_, op, CmpMode::Str, l, r));
    }
    if (a->IsNumeric() && b->IsNumeric()) {
      if (a->kind == TypeKind::Real || b->kind == TypeKind::Real) return Fold(E<CmpE>(boolean_, op, CmpMode::Real, l, r));
      return CmpInt(op, l, r);
    }
    if (a->IsOrdinal() && b->IsOrdinal() && a->kind == b->kind) return CmpInt(op, l, r);
    bool refA = a->kind == TypeKind::Class || a->kind == TypeKind::Pointer || a->kind == TypeKind::Interface || a->kind == TypeKind::Proc || a->kind == TypeKind::DynArray;
    bool refB = b->kind == TypeKind::Class || b->kind == TypeKind::Pointer || b->kind == TypeKind::Interface || b->kind == TypeKind::Proc || b->kind == TypeKind::DynArray;
    if (refA && refB && (op == Op::Eq || op == Op::Ne)) {
      // nil compared with a reference that is not a class or interface is converted to the other
      // side's type first.
      if (a == nil_ && b->kind != TypeKind::Class && b->kind != TypeKind::Interface) l = Convert(l, b);
      if (b == nil_ && a->kind != TypeKind::Class && a->kind != TypeKind::Interface) r = Convert(r, a);
      return E<CmpE>(boolean_, op, CmpMode::Ref, l, r);
    }
    return bad();
  }
  switch (op) {
    case Op::Add:
      if (a->IsStringy() && b->IsStringy()) {
        std::vector<const Expr*> parts;
        auto add = [&](const Expr* x) {
          if (const auto* c = dynamic_cast<const ConcatE*>(x)) parts.insert(parts.end(), c->parts.begin(), c->parts.end());
          else parts.push_back(x);
        };
        add(l);
        add(r);
        return Fold(E<ConcatE>(string_, std::move(parts)));
      }
      if (a->kind == TypeKind::Set && b->kind == TypeKind::Set) return Fold(E<SetBinE>(a, op, Fold(l), Fold(r)));
      // Adding two non-text operands continues with the numeric rules of Sub and Mul.
      [[fallthrough]];
    case Op::Sub:
    case Op::Mul:
      if (op != Op::Add && a->kind == TypeKind::Set && b->kind == TypeKind::Set) return Fold(E<SetBinE>(a, op, Fold(l), Fold(r)));
      if (a->kind == TypeKind::Integer && b->kind == TypeKind::Integer) return IntBin(IntResult(a, b), op, l, r);
      if (a->IsNumeric() && b->IsNumeric()) return Fold(E<RealBinE>(real_, op, l, r));
      return bad();
    case Op::Div:
      if (a->IsNumeric() && b->IsNumeric()) return Fold(E<RealBinE>(real_, op, l, r));
      return bad();
    case Op::IDiv:
    case Op::Mod:
    case Op::Shl:
    case Op::Shr:
      if (a->kind == TypeKind::Integer && b->kind == TypeKind::Integer) {
        // A shift's result type depends only on the left operand.
        const Type* t = (op == Op::Shl || op == Op::Shr) ? (a->bits == 64 ? int64_ : (!a->isSigned && a->bits == 32 ? cardinal_ : integer_)) : IntResult(a, b);
        return IntBin(t, op, l, r);
      }
      return bad();
    case Op::And:
    case Op::Or:
    case Op::Xor:
      if (a->kind == TypeKind::Boolean && b->kind == TypeKind::Boolean) return Fold(E<LogicE>(boolean_, op, l, r));
      if (a->kind == TypeKind::Integer && b->kind == TypeKind::Integer) return IntBin(IntResult(a, b), op, l, r);
      return bad();
    default:
      return bad();
  }
}

// Folds only when AllConst accepts the node. A script or limit error while folding leaves the node
// as it is; a constant division by zero, for example, stays unfolded instead of failing
// compilation.
const Expr* Compiler::Fold(const Expr* e) {
  if (!AllConst(e)) return e;
  static const CompiledScript kEmpty;
  Runtime rt(kEmpty, FoldOptions());
  try {
    return Const(e->type, e->Eval(rt, nullptr));
  } catch (const EScriptError&) {
    return e;
  } catch (const ELimitError&) {
    return e;
  }
}

// Only the node kinds listed here can fold, and calls and variables never do. A null operand, such
// as a set item with no upper bound, counts as constant. Copy casts are excluded.
bool Compiler::AllConst(const Expr* e) const {
  auto c = [](const Expr* x) { return x == nullptr || x->IsConst(); };
  if (auto* x = dynamic_cast<const IntBinE*>(e)) return c(x->lhs) && c(x->rhs);
  if (auto* x = dynamic_cast<const RealBinE*>(e)) return c(x->lhs) && c(x->rhs);
  if (auto* x = dynamic_cast<const CmpE*>(e)) return c(x->lhs) && c(x->rhs);
  if (auto* x = dynamic_cast<const LogicE*>(e)) return c(x->lhs) && c(x->rhs);
  if (auto* x = dynamic_cast<const NotE*>(e)) return c(x->e);
  if (auto* x = dynamic_cast<const NegE*>(e)) return c(x->e);
  if (auto* x = dynamic_cast<const ConvE*>(e)) return c(x->e) && x->conv != Conv::Copy;
  if (auto* x = dynamic_cast<const InE*>(e)) return c(x->elem) && c(x->set);
  if (auto* x = dynamic_cast<const SetBinE*>(e)) return c(x->lhs) && c(x->rhs);
  if (auto* x = dynamic_cast<const ConcatE*>(e)) {
    for (const Expr* p : x->parts) {
      if (!c(p)) return false;
    }
    return true;
  }
  if (auto* x = dynamic_cast<const SetLitE*>(e)) {
    for (auto& [lo, hi] : x->ranges) {
      if (!c(lo) || !c(hi)) return false;
    }
    return true;
  }
  if (auto* x = dynamic_cast<const IntrinsicE*>(e)) {
    for (const Expr* a : x->args) {
      if (!c(a)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace pelk::script
