// Declarations: type, const and var sections, routine headings and script
// routines, and the library units' classes.
#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {

// Registers the class only by name: it creates the ClassType, owned by out_.classes, links it and
// its Type both ways, and declares the name as a type symbol. DefineClass later finds the class by
// this name, so this must run first for the row.
void Compiler::DeclareClass(const ClassRow& row) {
  out_.classes.push_back(std::make_unique<ClassType>());
  ClassType* c = out_.classes.back().get();
  c->name = std::string(row.name);
  c->create = row.create;
  Type* t = NewType(TypeKind::Class, c->name);
  t->cls = c;
  c->type = t;
  Declare(c->name, TypeSymbol(t), true);
}

// Returns null when the name is unknown, names something other than a type, or names a type that
// is not a class.
ClassType* Compiler::FindClass(std::string_view name) {
  const Symbol* s = Lookup(name);
  if (s == nullptr || s->kind != Sk::Type || s->type->kind != TypeKind::Class) return nullptr;
  return s->type->cls;
}

// Requires DeclareClass to have run for this row, because the result of FindClass is used without
// a null check. A parent, if named, must already be declared. Members are read in two passes over
// the row.
void Compiler::DefineClass(const ClassRow& row) {
  ClassType* c = FindClass(row.name);
  if (!row.parent.empty()) {
    c->parent = FindClass(row.parent);
    if (c->parent == nullptr) throw CompileFailure{fmt::format("Unknown parent class '{}' of {} (unit {})", row.parent, row.name, unitName_), 1, 1};
  }
  // Methods first, so properties can name accessors declared after them.
  std::vector<const RoutineRow*> props;
  // Each member's declaration text is loaded and tokenised on its own. A leading "class" is
  // accepted and ignored.
  for (const RoutineRow& m : row.members) {
    Load(m.decl);
    Accept("class");
    // Property rows are set aside and parsed in the second pass.
    if (Peek("property")) {
      props.push_back(&m);
      continue;
    }
    Routine* r = ParseHeading(c);
    SkipDirectives();
    Expect(";", false);
    // The heading gives the signature and the row supplies the native function. A second method
    // with the same name replaces the first entry in the map.
    r->isNative = true;
    r->fn = m.fn;
    r->owner = c;
    c->methods[r->name] = r;
  }
  // Accessors are looked up with FindMethod, so every method from the first pass is already
  // visible here.
  for (const RoutineRow* m : props) {
    Load(m->decl);
    Expect("property");
    Property p;
    p.name = ExpectIdent();
    if (Accept("[")) {
      p.indexParams = ParseParamList("]");
    }
    Expect(":");
    p.type = ParseTypeRef();
    // "read" and "write" clauses may come in either order. If one is repeated, the later clause
    // replaces the earlier accessor.
    for (;;) {
      if (Accept("read")) {
        std::string n = ExpectIdent();
        p.reader = c->FindMethod(n);
        if (p.reader == nullptr) Fail(fmt::format("Unknown read accessor '{}' of {}.{}", n, c->name, p.name));
      } else if (Accept("write")) {
        std::string n = ExpectIdent();
        p.writer = c->FindMethod(n);
        if (p.writer == nullptr) Fail(fmt::format("Unknown write accessor '{}' of {}.{}", n, c->name, p.name));
      } else {
        break;
      }
    }
    Expect(";", false);
    // "default" follows the property's own semicolon and may be followed by another, optional one.
    bool isDefault = Accept("default");
    std::string key = p.name;
    c->properties[key] = std::move(p);
    // The pointer is taken from the entry stored in the map, because p itself has been moved from.
    if (isDefault) c->defaultProperty = &c->properties[key];
    Accept(";");
  }
}

// The section ends at the first token that is not a plain identifier, such as the next section
// keyword.
void Compiler::ParseTypeSection() {
  while (tok().kind == TokenKind::Ident && !tok().keyword) {
    nameAt_ = tok();
    std::string name = ExpectIdent();
    Expect("=");
    Accept("type");
    const Type* t;
    // "class of X" is a class-reference type and goes on to ParseType. Only a full class
    // declaration is rejected.
    if (Peek("class") && !PeekAt(1, "of")) {
      Fail("Class declarations are not supported in scripts");
    }
    if (Peek("interface")) {
      t = ParseInterface(name);
    } else {
      t = ParseType(name);
    }
    Expect(";");
    Declare(name, TypeSymbol(t), !unitName_.empty());
  }
}

// The parent in parentheses and a bracketed GUID are consumed without any check. The body is then
// skipped token by token up to its closing "end".
const Type* Compiler::ParseInterface(const std::string& name) {
  Expect("interface");
  if (Accept("(")) {
    ExpectIdent();
    Expect(")");
  }
  if (Accept("[")) {  // a GUID
    while (!Peek("]") && !AtEnd()) Next();
    Expect("]");
  }
  // Interfaces are declared for completeness; their members are not callable.
  int depth = 0;
  // depth counts the "record" and "case" openings met on the way, so that their own "end" does not
  // stop the skip early.
  while (!AtEnd() && !(depth == 0 && Peek("end"))) {
    if (Peek("record") || Peek("case")) ++depth;
    if (Peek("end")) --depth;
    Next();
  }
  Expect("end");
  // The result is a fresh Interface type that has no members.
  return NewType(TypeKind::Interface, name);
}

// With a declared type, the value is converted to that type and the constant takes it. Without
// one, the constant takes the expression's own type. Either way the value is computed at compile
// time.
void Compiler::ParseConstSection() {
  while (tok().kind == TokenKind::Ident && !tok().keyword) {
    nameAt_ = tok();
    std::string name = ExpectIdent();
    const Type* declared = nullptr;
    if (Accept(":")) declared = ParseTypeRef();
    Expect("=");
    Symbol s;
    s.kind = Sk::Const;
    // An array-typed constant is written as a parenthesised list, not as an expression.
    if (declared != nullptr && declared->kind == TypeKind::Array) {
      s.type = declared;
      s.value = Immortal(ParseArrayConst(declared));
    } else {
      const Expr* e = ParseExpr();
      if (declared) e = Convert(e, declared);
      s.type = e->type;
      s.value = ConstValue(e);
    }
    Expect(";");
    Declare(name, s, !unitName_.empty());
  }
}

// Reads exactly high-low+1 comma-separated items. For array[0..1, 0..2] of Integer, ParseType
// builds nested Array types, so the text is ((1,2,3),(4,5,6)), and each inner list recurses here.
// Nest counts this recursion level, as in ParseFactor.
Value Compiler::ParseArrayConst(const Type* t) {
  Nest nest(*this);
  Expect("(");
  ArrayObj* a;
  Value v = Fresh(VType::Array, a);
  a->low = t->low;
  a->fixed = true;
  for (std::int64_t i = t->low; i <= t->high; ++i) {
    if (i > t->low) Expect(",");
    a->items.push_back(t->elem->kind == TypeKind::Array ? Immortal(ParseArrayConst(t->elem))
                                                  : Immortal(ConstValue(Convert(ParseExpr(), t->elem))));
  }
  Expect(")");
  return v;
}

// Evaluates against a Runtime built over an empty script, with no frame. Script errors and limit
// errors both become compile failures at the current position.
Value Compiler::ConstValue(const Expr* e) {
  if (!e->IsConst()) Fail("Constant expression expected");
  static const CompiledScript kEmpty;
  Runtime rt(kEmpty, FoldOptions());
  try {
    return e->Eval(rt, nullptr);
  } catch (const EScriptError& err) {
    Fail(err.what());
  } catch (const ELimitError& err) {
    Fail(fmt::format("Constant too large: {}", err.what()));
  }
}

// "a, b: Integer = 5" declares both names and gives each of them the same initializer expression.
// A global takes a slot in out_.globalTypes and a local takes a slot in the current routine's
// frame.
void Compiler::ParseVarSection(bool global) {
  while (tok().kind == TokenKind::Ident && !tok().keyword) {
    std::vector<Token> names{tok()};
    ExpectIdent();
    while (Accept(",")) {
      names.push_back(tok());
      ExpectIdent();
    }
    Expect(":");
    const Type* t = ParseTypeRef();
    const Expr* init = nullptr;
    if (Accept("=")) init = Convert(ParseExpr(), t);
    Expect(";");
    for (const Token& n : names) {
      Symbol s;
      s.kind = Sk::Var;
      s.type = t;
      s.global = global;
      s.slot = global ? NewGlobal(t) : NewLocal(t);
      // nameAt_ is set to each name's own token before Declare.
      nameAt_ = n;
      Declare(n.text, s);
      if (init != nullptr && global) {
        // Every call starts from these values, so they must be constants.
        out_.globalInits.emplace_back(s.slot, Immortal(ConstValue(init)));
      } else if (init != nullptr) {
        // A local initializer becomes an assignment kept in localInits_. ParseRoutine then places
        // these assignments before the routine body.
        localInits_.push_back(S<AssignS>(E<LocalE>(t, s.slot), init, NeedsDeepCopy(t)));
      }
    }
  }
}

// The slot is the index of the type just appended, so slots run 0, 1, 2 and so on in declaration
// order.
int Compiler::NewGlobal(const Type* t) {
  out_.globalTypes.push_back(t);
  return static_cast<int>(out_.globalTypes.size()) - 1;
}

// slotTypes grows in step with frameSize, so slotTypes[k] is the type of slot k. BeginRoutine
// gives the parameters the first slots.
int Compiler::NewLocal(const Type* t) {
  if (routine_ == nullptr) Fail("Variables need a routine");
  routine_->slotTypes.push_back(t);
  return routine_->frameSize++;
}

// Dispatches on the leading keyword. "packed" is accepted and ignored. Where a new Type is made,
// it carries the given name.
const Type* Compiler::ParseType(const std::string& name) {
  Nest nest(*this);
  Accept("packed");
  if (Accept("array")) {
    if (Accept("[")) {
      // Bounds are collected first because the element type comes after them.
      std::vector<std::pair<std::int64_t, std::int64_t>> dims;
      do {
        auto [lo, hi] = ParseRange();
        dims.push_back({lo, hi});
      } while (Accept(","));
      Expect("]");
      Expect("of");
      const Type* elem = ParseTypeRef();
      // Dimensions are wrapped from the last to the first. array[1..3, 0..1] of Integer becomes an
      // Array 1..3 of an Array 0..1 of Integer, so a[i, j] and a[i][j] mean the same thing.
      for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
        // A dimension fails if hi < lo or if hi-lo >= 2^24. For example, 0..16777215 passes with
        // 16777216 elements, while 0..16777216 fails.
        if (it->second < it->first || it->second - it->first >= (1 << 24)) Fail("Array bounds out of range");
        Type* t = NewType(TypeKind::Array, name);
        t->low = it->first;
        t->high = it->second;
        t->elem = elem;
        elem = t;
      }
      return elem;
    }
    Expect("of");
    // Every "array of const" shares the single arrayOfConst_ type.
    if (Accept("const")) return arrayOfConst_;
    Type* t = NewType(TypeKind::DynArray, name);
    t->elem = ParseTypeRef();
    return t;
  }
  if (Accept("record")) {
    Type* t = NewType(TypeKind::Record, name);
    // Field groups are separated by ';', and the last semicolon before "end" or "case" is
    // optional.
    while (!Peek("end") && !Peek("case")) {
      ParseFieldDecl(t);
      if (!Accept(";")) break;
    }
    if (Accept("case")) ParseVariantPart(t);
    Expect("end");
    return t;
  }
  if (Accept("set")) {
    Expect("of");
    const Type* elem = ParseTypeRef();
    // The base type must be ordinal with bounds inside 0..255.
    if (!elem->IsOrdinal() || elem->low < 0 || elem->high > 255) Fail("Set base type out of range");
    Type* t = NewType(TypeKind::Set, name);
    t->elem = elem;
    return t;
  }
  // Each name becomes a constant holding its position, so (Red, Green, Blue) gives 0, 1 and 2, and
  // high becomes 2.
  if (Accept("(")) {
    Type* t = NewType(TypeKind::Enum, name);
    do {
      std::string n = ExpectIdent();
      Symbol s;
      s.kind = Sk::Const;
      s.type = t;
      s.value = Value::Int(static_cast<std::int64_t>(t->enumNames.size()));
      if (Accept("=")) Fail("Enumeration values are not supported");
      t->enumNames.push_back(n);
      Declare(n, s, !unitName_.empty());
    } while (Accept(","));
    Expect(")");
    t->high = static_cast<std::int64_t>(t->enumNames.size()) - 1;
    return t;
  }
  // The target type is parsed and discarded, and every pointer type shares pointer_.
  if (Accept("^")) {
    ParseTypeRef();
    return pointer_;
  }
  if (Peek("procedure") || Peek("function")) {
    bool isFunc = Peek("function");
    Next();
    auto sig = std::make_shared<Signature>();
    if (Accept("(")) sig->params = ParseParamList(")");
    if (isFunc) {
      Expect(":");
      sig->result = ParseTypeRef();
    }
    // Method pointers ("of object") are called like plain routines.
    if (Accept("of")) Expect("object");
    Type* t = NewType(TypeKind::Proc, name);
    t->sig = sig;
    return t;
  }
  if (Accept("class")) {
    Expect("of");
    ExpectIdent();
    return pointer_;
  }
  // An existing type name returns that same Type object, so an alias compares equal by pointer
  // wherever types are compared by identity.
  if (tok().kind == TokenKind::Ident && !tok().keyword) {
    const Symbol* s = Lookup(tok().text);
    if (s != nullptr && s->kind == Sk::Type) {
      Next();
      // The length in string[N] is parsed and ignored.
      if (s->type == string_ && Accept("[")) {  // string[N]
        ParseExpr();
        Expect("]");
      }
      return s->type;
    }
  }
  // A subrange: lo..hi
  auto [lo, hi] = ParseRangeFrom();
  Type* t = NewType(lo.second, name);
  t->low = lo.first;
  t->high = hi;
  t->bits = 32;
  return t;
}

// "a, b: T" appends one field per name, both of type T. A field's position in t->fields is the
// index that Member later gives FieldE.
void Compiler::ParseFieldDecl(Type* t) {
  std::vector<std::string> names{ExpectIdent()};
  while (Accept(",")) names.push_back(ExpectIdent());
  Expect(":");
  const Type* ft = ParseTypeRef();
  for (auto& n : names) t->fields.push_back({n, ft});
}

// A tag written as "name:" becomes an ordinary field. The case labels are parsed and thrown away,
// and the fields of every variant are appended one after another.
void Compiler::ParseVariantPart(Type* t) {
  // case [tag:] Type of 1: (fields); 2: (fields) -- every variant becomes plain fields.
  if (PeekAt(1, ":")) {
    std::string tag = ExpectIdent();
    Expect(":");
    t->fields.push_back({tag, ParseTypeRef()});
  } else {
    ParseTypeRef();
  }
  Expect("of");
  // The loop ends at "end", or at any variant that is not followed by ';'.
  while (!Peek("end") && !AtEnd()) {
    do {
      ParseExpr();
    } while (Accept(","));
    Expect(":");
    Expect("(");
    while (!Peek(")")) {
      ParseFieldDecl(t);
      if (!Accept(";")) break;
    }
    Expect(")");
    if (!Accept(";")) break;
  }
}

// Both bounds must be ordinal and constant. The pair holds the low bound with the chosen kind,
// then the high bound.
std::pair<std::pair<std::int64_t, TypeKind>, std::int64_t> Compiler::ParseRangeFrom() {
  const Expr* lo = ParseSimple();
  Expect("..");
  const Expr* hi = ParseSimple();
  if (!lo->type->IsOrdinal() || !hi->type->IsOrdinal()) Fail("Ordinal constant expected");
  std::int64_t a = ConstValue(lo).AsInt(), b = ConstValue(hi).AsInt();
  TypeKind kind = lo->type->kind == TypeKind::Char ? TypeKind::Char : TypeKind::Integer;
  return {{a, kind}, b};
}

// An ordinal type name that is not followed by ".." stands for its whole range, using that type's
// low and high.
std::pair<std::int64_t, std::int64_t> Compiler::ParseRange() {
  // array[0..9] or array[TEnum] / array[Char]
  if (tok().kind == TokenKind::Ident) {
    const Symbol* s = Lookup(tok().text);
    if (s != nullptr && s->kind == Sk::Type && s->type->IsOrdinal() && !PeekAt(1, "..")) {
      Next();
      return {s->type->low, s->type->high};
    }
  }
  auto [lo, hi] = ParseRangeFrom();
  return {lo.first, hi};
}

// Groups are separated by ';'. A group without ':' is untyped and gets variant_, which is allowed
// only in var, const and out mode. An empty "()" gives no parameters.
std::vector<Param> Compiler::ParseParamList(std::string_view close) {
  std::vector<Param> params;
  if (Accept(close)) return params;
  do {
    Param::Mode mode = Param::Value;
    if (Accept("var")) mode = Param::Var;
    else if (Accept("const")) mode = Param::Const;
    else if (Accept("out")) mode = Param::Out;
    std::vector<std::string> names{ExpectIdent()};
    while (Accept(",")) names.push_back(ExpectIdent());
    const Type* t = variant_;
    bool untyped = true;
    if (Accept(":")) {
      untyped = false;
      // In a parameter, "array of T" makes a fresh OpenArray type rather than a dynamic array.
      if (Peek("array") && PeekAt(1, "of")) {
        Next();
        Next();
        if (Accept("const")) {
          t = arrayOfConst_;
        } else {
          Type* open = NewType(TypeKind::OpenArray, "open array");
          open->elem = ParseTypeRef();
          t = open;
        }
      } else {
        t = ParseTypeRef();
      }
    }
    if (untyped && mode == Param::Value) Fail("Parameter type expected");
    Param proto;
    proto.mode = mode;
    proto.type = t;
    // The default value is converted to the parameter type, computed at compile time, and shared
    // by every name in the group. For example, "a, b: Integer = 0" gives both a and b the default
    // 0.
    if (Accept("=")) {
      proto.hasDefault = true;
      proto.def = Immortal(ConstValue(Convert(ParseExpr(), t)));
    }
    for (auto& n : names) {
      Param p = proto;
      p.name = n;
      params.push_back(std::move(p));
    }
  } while (Accept(";"));
  Expect(close);
  return params;
}

// A destructor is parsed as a procedure. A constructor with an owner returns the owner's class
// type, so calling it yields an object. Without an owner, a constructor has no result.
Routine* Compiler::ParseHeading(ClassType* owner) {
  Routine* r = NewRoutine();
  bool isFunc = false;
  if (Accept("function")) {
    isFunc = true;
  } else if (Accept("constructor")) {
    r->isConstructor = true;
  } else if (!Accept("procedure") && !Accept("destructor")) {
    Fail("'procedure' or 'function' expected");
  }
  r->name = ExpectIdent();
  r->owner = owner;
  if (Accept("(")) r->sig.params = ParseParamList(")");
  if (isFunc) {
    Expect(":");
    r->sig.result = ParseTypeRef();
  }
  if (r->isConstructor && owner != nullptr) r->sig.result = owner->type;
  return r;
}

// Each round consumes an optional ';' and then any directives. If none follows, pos_ is restored
// so the ';' stays for the caller. For "virtual; abstract;" this consumes "; virtual" and ";
// abstract" and leaves the final ';' in place.
void Compiler::SkipDirectives() {
  static constexpr std::string_view kDirectives[] = {
      "overload", "virtual", "override", "abstract", "reintroduce", "dynamic", "stdcall", "register", "cdecl",
      "pascal", "safecall", "static", "inline", "export"};
  for (;;) {
    std::size_t save = pos_;
    Accept(";");
    bool found = false;
    for (auto d : kDirectives) {
      if (Accept(d)) found = true;
    }
    if (!found) {
      pos_ = save;
      return;
    }
  }
}

// Sections may repeat in any order. Anything else ends the declarations. Inside a routine (global
// false), a routine heading is an error.
void Compiler::ParseDeclarations(bool global) {
  for (;;) {
    if (Accept("var")) {
      ParseVarSection(global);
    } else if (Accept("const")) {
      ParseConstSection();
    } else if (Accept("type")) {
      ParseTypeSection();
    } else if (Peek("procedure") || Peek("function")) {
      if (!global) Fail("Nested routines are not supported");
      ParseRoutine();
    } else {
      return;
    }
  }
}

void Compiler::ParseRoutine() {
  Token at = tok();
  Routine* r = ParseHeading(nullptr);
  Expect(";");
  bool forward = false;
  // Only these five directives are allowed here, and each must be followed by ';'.
  for (;;) {
    if (Accept("forward")) {
      forward = true;
      Expect(";");
    } else if (Peek("overload") || Peek("stdcall") || Peek("register") || Peek("cdecl") || Peek("inline")) {
      Next();
      Expect(";");
    } else {
      break;
    }
  }
  auto existing = out_.scriptRoutines.find(r->name);
  if (existing != out_.scriptRoutines.end()) {
    Routine* prev = existing->second;
    // A duplicate is an error if the earlier routine already has a body or if this heading is a
    // second forward declaration.
    if (prev->defined || forward) Fail(fmt::format("Duplicate identifier '{}'", r->name), at);
    // The defining heading may leave out its parameters and result. It is checked against the
    // forward declaration only when it repeats them.
    if (!r->sig.params.empty() || r->sig.result != nullptr) {
      if (!SameSignature(prev->sig, r->sig)) Fail(fmt::format("Declaration of '{}' differs from its forward declaration", r->name), at);
    }
    // The earlier Routine object is kept, so calls already compiled against the forward
    // declaration get this body.
    r = prev;
  } else {
    out_.scriptRoutines[r->name] = r;
    declaredAt_[r] = at;
    nameAt_ = at;
    Declare(r->name, RoutineSymbol(r));
  }
  if (forward) return;
  // defined is set here, before the body is parsed, so a later heading with the same name fails as
  // a duplicate.
  r->defined = true;
  // BeginRoutine must come before the local declarations, because NewLocal needs routine_ to be
  // set.
  BeginRoutine(r);
  ParseDeclarations(false);
  const Stmt* body = ParseCompound();
  // Local variable initializers run in a block placed in front of the body.
  if (!localInits_.empty()) {
    auto* b = S<BlockS>();
    b->body = localInits_;
    b->body.push_back(body);
    body = b;
  }
  r->body = body;
  Expect(";");
  EndRoutine(r);
}

// Types are compared by pointer, so aliases match but two separately declared, structurally equal
// types do not. Parameter names and defaults are not compared.
bool Compiler::SameSignature(const Signature& a, const Signature& b) {
  if (a.params.size() != b.params.size() || a.result != b.result) return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].type != b.params[i].type || a.params[i].mode != b.params[i].mode) return false;
  }
  return true;
}

// Parameters take slots 0..n-1 in order. var and out parameters are links. Result is then given
// the next slot through NewLocal, which works only because routine_ is set first.
void Compiler::BeginRoutine(Routine* r) {
  routine_ = r;
  localInits_.clear();
  r->frameSize = 0;
  r->slotTypes.clear();
  scopes_.emplace_back();
  for (const Param& p : r->sig.params) {
    Symbol s;
    s.kind = Sk::Var;
    s.type = p.type;
    s.link = p.mode == Param::Var || p.mode == Param::Out;
    r->slotTypes.push_back(p.type);
    s.slot = r->frameSize++;
    Declare(p.name, s);
  }
  if (r->sig.result != nullptr) {
    Symbol s;
    s.kind = Sk::Var;
    s.type = r->sig.result;
    s.slot = NewLocal(r->sig.result);
    r->resultSlot = s.slot;
    Declare("Result", s);
  }
}

// Closes the scope opened by BeginRoutine and drops with-targets and any pending initializers.
void Compiler::EndRoutine(Routine*) {
  scopes_.pop_back();
  routine_ = nullptr;
  withs_.clear();
  localInits_.clear();
}

}  // namespace pelk::script
