// The built-in names: the predeclared types and constants, and the routines
// the compiler turns into nodes of their own (Length, Copy, Inc, SetLength...).
#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {

// Builds an integer type whose range follows from its width and sign. For example, 8 bits signed
// gives -128..127, 8 bits unsigned gives 0..255, and 16 bits unsigned gives 0..65535. A 64-bit
// type takes the int64 limits directly, because the shifts used for narrower widths cannot express
// that range in a signed 64-bit value.
Type* Compiler::IntType(std::string name, int bits, bool sign) {
  Type* t = NewType(TypeKind::Integer, std::move(name));
  t->bits = bits;
  t->isSigned = sign;
  if (bits == 64) {
    t->low = INT64_MIN;
    t->high = INT64_MAX;
  } else if (sign) {
    t->low = -(std::int64_t{1} << (bits - 1));
    t->high = (std::int64_t{1} << (bits - 1)) - 1;
  } else {
    t->low = 0;
    t->high = (std::int64_t{1} << bits) - 1;
  }
  return t;
}

// Opens the outermost scope and fills it with the predeclared types, constants and intrinsic
// routines. The core types are created before the alias table that refers to them. Aliases share
// one Type object: LongInt is the very Integer, and Single, Extended and Currency are all the
// 8-byte Double.
void Compiler::InitBuiltins() {
  scopes_.emplace_back();
  integer_ = IntType("Integer", 32, true);
  cardinal_ = IntType("Cardinal", 32, false);
  int64_ = IntType("Int64", 64, true);
  real_ = NewType(TypeKind::Real, "Double");
  boolean_ = NewType(TypeKind::Boolean, "Boolean");
  // High(Boolean) reads this field, and OrdConst turns 1 into True.
  boolean_->high = 1;
  char_ = NewType(TypeKind::Char, "Char");
  // Char covers 0..255, so High(Char) folds to the character 255.
  char_->high = 255;
  string_ = NewType(TypeKind::String, "String");
  variant_ = NewType(TypeKind::Variant, "Variant");
  pointer_ = NewType(TypeKind::Pointer, "Pointer");
  nil_ = NewType(TypeKind::Pointer, "nil");
  void_ = NewType(TypeKind::Void, "");
  anySet_ = NewType(TypeKind::Set, "set");
  // The element type used by the untyped "set" type.
  anySet_->elem = integer_;
  arrayOfConst_ = NewType(TypeKind::OpenArray, "array of const");
  arrayOfConst_->elem = variant_;
  // Marks the open array as taking elements of any type, each held as the Variant set as its
  // element type.
  arrayOfConst_->anyElem = true;
  for (auto [n, t] : std::initializer_list<std::pair<const char*, const Type*>>{
           {"Integer", integer_}, {"LongInt", integer_}, {"Cardinal", cardinal_}, {"LongWord", cardinal_},
           {"Int64", int64_}, {"NativeInt", integer_}, {"NativeUInt", cardinal_},
           {"Byte", IntType("Byte", 8, false)}, {"ShortInt", IntType("ShortInt", 8, true)},
           {"Word", IntType("Word", 16, false)}, {"SmallInt", IntType("SmallInt", 16, true)},
           {"Real", real_}, {"Double", real_}, {"Single", real_}, {"Extended", real_}, {"Currency", real_},
           {"Boolean", boolean_}, {"ByteBool", boolean_}, {"WordBool", boolean_}, {"LongBool", boolean_},
           {"Char", char_}, {"AnsiChar", char_}, {"WideChar", char_},
           {"String", string_}, {"AnsiString", string_}, {"WideString", string_}, {"UnicodeString", string_},
           {"ShortString", string_}, {"PChar", string_}, {"PAnsiChar", string_}, {"PWideChar", string_},
           {"Variant", variant_}, {"OleVariant", variant_}, {"Pointer", pointer_},
       }) {
    Declare(n, TypeSymbol(t), true);
  }
  // One Symbol is reused for every constant. The type is changed before the value, so each Declare
  // sees a matching pair. MaxInt is 2147483647 typed as Integer. Null and Unassigned are both
  // Variants, told apart only by Value::Null() against a default Value.
  Symbol t;
  t.kind = Sk::Const;
  t.type = boolean_;
  t.value = Value::Bool(true);
  Declare("True", t);
  t.value = Value::Bool(false);
  Declare("False", t);
  t.type = integer_;
  t.value = Value::Int(INT32_MAX);
  Declare("MaxInt", t);
  t.type = variant_;
  t.value = Value::Null();
  Declare("Null", t);
  t.value = Value();
  Declare("Unassigned", t);
  // Each name becomes an Sk::Intrinsic symbol that carries only its id. ParseIntrinsicStatement
  // and ParseIntrinsicCall later switch on that id.
  static constexpr std::pair<const char*, int> kIntr[] = {
      {"Length", kLength}, {"SetLength", kSetLength}, {"Copy", kCopy}, {"Pos", kPos}, {"Delete", kDelete},
      {"Insert", kInsert}, {"Chr", kChr}, {"Ord", kOrd}, {"Inc", kInc}, {"Dec", kDec}, {"High", kHigh},
      {"Low", kLow}, {"Succ", kSucc}, {"Pred", kPred}, {"Trunc", kTrunc}, {"Round", kRound}, {"Int", kInt},
      {"Frac", kFrac}, {"Abs", kAbs}, {"Sqr", kSqr}, {"Sqrt", kSqrt}, {"Odd", kOdd}, {"Assigned", kAssigned},
      {"Exit", kExit}, {"Break", kBreak}, {"Continue", kContinue}, {"IntToStr", kIntToStr},
      {"Include", kInclude}, {"Exclude", kExclude}, {"SizeOf", kSizeOf},
  };
  for (auto [n, id] : kIntr) {
    Symbol s;
    s.kind = Sk::Intrinsic;
    s.intrinsic = id;
    Declare(n, s);
  }
  // Pushed after the built-ins, so that names from the library units go into a scope of their own.
  scopes_.emplace_back();  // the library units
}

// Parses the intrinsics that stand as statements and returns nullptr for any other id. `at` is
// taken before Next(), so errors point at the routine's name.
const Stmt* Compiler::ParseIntrinsicStatement(int id) {
  Token at = tok();
  switch (id) {
    case kExit: {
      Next();
      // Exit(v) is lowered to a block that assigns v to the routine's result slot and then exits.
      // It therefore needs a function, one whose resultSlot is 0 or more.
      if (Accept("(")) {
        if (routine_ == nullptr || routine_->resultSlot < 0) Fail("Exit with a value needs a function", at);
        const Expr* v = ParseExpr();
        Expect(")");
        auto* b = S<BlockS>();
        Designator d;
        d.expr = E<LocalE>(routine_->sig.result, routine_->resultSlot);
        b->body.push_back(MakeAssign(d, v, at));
        b->body.push_back(S<FlowS>(Flow::Exit));
        return b;
      }
      return S<FlowS>(Flow::Exit);
    }
    case kBreak:
    case kContinue:
      Next();
      // loops_ counts the loops being parsed, so zero means no enclosing loop.
      if (loops_ == 0) Fail(fmt::format("{} outside a loop", id == kBreak ? "Break" : "Continue"), at);
      return S<FlowS>(id == kBreak ? Flow::Break : Flow::Continue);
    case kInc:
    case kDec: {
      Next();
      Expect("(");
      // The target must be assignable and ordinal. The optional step is converted to Int64, and
      // WrapFor of the target's type goes with the statement.
      const Expr* target = Lvalue(ParseDesignatorExpr(), at);
      if (!target->type->IsOrdinal()) Fail("Ordinal variable expected", at);
      std::vector<const Expr*> args;
      if (Accept(",")) args.push_back(Convert(ParseExpr(), int64_));
      Expect(")");
      return S<IntrinsicS>(id == kInc ? StrOp::Inc : StrOp::Dec, target, std::move(args), WrapFor(target->type));
    }
    case kSetLength: {
      Next();
      Expect("(");
      const Expr* target = Lvalue(ParseDesignatorExpr(), at);
      Expect(",");
      const Expr* n = Convert(ParseExpr(), int64_);
      // Only one length is taken. The type check comes after the closing parenthesis. A dynamic
      // array records its element type on the statement, while a string needs nothing more.
      if (Accept(",")) Fail("Multi-dimensional SetLength is not supported", at);
      Expect(")");
      auto* s = S<IntrinsicS>(StrOp::SetLength, target, std::vector<const Expr*>{n});
      if (target->type->kind == TypeKind::DynArray) s->elemType = target->type->elem;
      else if (target->type->kind != TypeKind::String) Fail("String or dynamic array expected", at);
      return s;
    }
    case kDelete: {
      Next();
      Expect("(");
      const Expr* target = Lvalue(ParseDesignatorExpr(), at);
      if (target->type->kind != TypeKind::String) Fail("String variable expected", at);
      Expect(",");
      const Expr* i = Convert(ParseExpr(), int64_);
      Expect(",");
      const Expr* n = Convert(ParseExpr(), int64_);
      Expect(")");
      // Arguments are kept in call order: start index, then count.
      return S<IntrinsicS>(StrOp::Delete, target, std::vector<const Expr*>{i, n});
    }
    case kInsert: {
      Next();
      Expect("(");
      // Insert takes the source text first and the target variable second, unlike Delete.
      const Expr* src = Convert(ParseExpr(), string_);
      Expect(",");
      const Expr* target = Lvalue(ParseDesignatorExpr(), at);
      if (target->type->kind != TypeKind::String) Fail("String variable expected", at);
      Expect(",");
      const Expr* i = Convert(ParseExpr(), int64_);
      Expect(")");
      return S<IntrinsicS>(StrOp::Insert, target, std::vector<const Expr*>{src, i});
    }
    case kInclude:
    case kExclude: {
      Next();
      Expect("(");
      const Expr* target = Lvalue(ParseDesignatorExpr(), at);
      if (target->type->kind != TypeKind::Set) Fail("Set variable expected", at);
      Expect(",");
      // The element is converted to the set's own element type.
      const Expr* e = Convert(ParseExpr(), target->type->elem);
      Expect(")");
      return S<IntrinsicS>(id == kInclude ? StrOp::Include : StrOp::Exclude, target, std::vector<const Expr*>{e});
    }
    default:
      return nullptr;
  }
}

// Parses an intrinsic used as a value, with its name already consumed. `one` reads a single
// parenthesized argument. Most results pass through Fold, so constant arguments can yield a
// constant.
const Expr* Compiler::ParseIntrinsicCall(int id, const Token& at) {
  auto one = [&]() {
    Expect("(");
    const Expr* e = ParseExpr();
    Expect(")");
    return e;
  };
  switch (id) {
    case kLength: {
      const Expr* e = one();
      const Type* t = e->type;
      // A static array's length is known while compiling. For array[1..10] it is 10 - 1 + 1 = 10.
      // A Variant is read as a string.
      if (t->kind == TypeKind::Array) return Const(integer_, Value::Int(t->high - t->low + 1));
      if (t->kind == TypeKind::Variant) e = Convert(e, string_);
      else if (!t->IsStringy() && t->kind != TypeKind::DynArray && t->kind != TypeKind::OpenArray) Fail("String or array expected", at);
      return Fold(E<IntrinsicE>(integer_, Intr::Length, std::vector<const Expr*>{e}));
    }
    case kHigh:
    case kLow: {
      Expect("(");
      const Type* t = nullptr;
      const Expr* e = nullptr;
      // An identifier is treated as a type only when it names one and ")" follows at once. So
      // High(Byte) folds to the Byte constant 255, and Low(Boolean) folds to False through
      // OrdConst.
      if (tok().kind == TokenKind::Ident) {
        const Symbol* s = Lookup(tok().text);
        if (s != nullptr && s->kind == Sk::Type && PeekAt(1, ")")) {
          t = s->type;
          Next();
        }
      }
      if (t == nullptr) {
        e = ParseExpr();
        t = e->type;
      }
      Expect(")");
      if (t->IsOrdinal()) return Const(t, OrdConst(t, id == kHigh ? t->high : t->low));
      if (t->kind == TypeKind::Array) return Const(integer_, Value::Int(id == kHigh ? t->high : t->low));
      // Dynamic arrays, open arrays and strings have bounds only at run time, so they need an
      // expression. High(String) written with the type name falls through to the error.
      if (e != nullptr && (t->kind == TypeKind::DynArray || t->kind == TypeKind::OpenArray || t->kind == TypeKind::String))
        return E<IntrinsicE>(integer_, id == kHigh ? Intr::High : Intr::Low, std::vector<const Expr*>{e});
      Fail("Ordinal type or array expected", at);
    }
    case kCopy: {
      Expect("(");
      const Expr* s = ParseExpr();
      Expect(",");
      const Expr* i = Convert(ParseExpr(), int64_);
      // Slot 0 is filled once the source's type is known. A dynamic array keeps its type. An open
      // array yields a new dynamic array of its element type. Anything else is converted to a
      // string. The count is optional.
      std::vector<const Expr*> args{nullptr, i};
      if (Accept(",")) args.push_back(Convert(ParseExpr(), int64_));
      Expect(")");
      const Type* rt = string_;
      if (s->type->kind == TypeKind::DynArray || s->type->kind == TypeKind::OpenArray) {
        rt = s->type->kind == TypeKind::DynArray ? s->type : DynOf(s->type->elem);
      } else {
        s = Convert(s, string_);
      }
      args[0] = s;
      return Fold(E<IntrinsicE>(rt, Intr::Copy, std::move(args)));
    }
    case kPos: {
      Expect("(");
      const Expr* a = Convert(ParseExpr(), string_);
      Expect(",");
      const Expr* b = Convert(ParseExpr(), string_);
      Expect(")");
      return Fold(E<IntrinsicE>(integer_, Intr::Pos, std::vector<const Expr*>{a, b}));
    }
    case kChr: return Fold(E<IntrinsicE>(char_, Intr::Chr, std::vector<const Expr*>{Convert(one(), int64_)}));
    case kOrd: {
      const Expr* e = one();
      if (e->type->kind == TypeKind::Variant) e = Convert(e, int64_);
      if (!e->type->IsOrdinal()) Fail("Ordinal expected", at);
      // Ord of an integer keeps that integer type. Char, Boolean and other ordinals give Integer.
      // A Variant is first read as Int64.
      return Fold(E<IntrinsicE>(e->type->kind == TypeKind::Integer ? e->type : integer_, Intr::Ord, std::vector<const Expr*>{e}));
    }
    case kSucc:
    case kPred: {
      const Expr* e = one();
      if (!e->type->IsOrdinal()) Fail("Ordinal expected", at);
      const Type* t = e->type;
      // Succ and Pred are built as adding or subtracting 1. Integer types wrap by WrapOf of their
      // type, and other ordinals such as Char use Wrap::S64.
      auto* sum = E<IntBinE>(t, id == kSucc ? Op::Add : Op::Sub, t->kind == TypeKind::Integer ? WrapOf(t) : Wrap::S64, e, Const(integer_, Value::Int(1)));
      return Fold(sum);
    }
    case kTrunc:
    case kRound: {
      const Expr* e = Convert(one(), real_);
      return Fold(E<IntrinsicE>(int64_, id == kTrunc ? Intr::Trunc : Intr::Round, std::vector<const Expr*>{e}));
    }
    case kInt:
    case kFrac:
    case kSqrt: {
      const Expr* e = Convert(one(), real_);
      return Fold(E<IntrinsicE>(real_, id == kInt ? Intr::Int : id == kFrac ? Intr::Frac : Intr::Sqrt, std::vector<const Expr*>{e}));
    }
    case kAbs:
    case kSqr: {
      const Expr* e = one();
      if (e->type->kind == TypeKind::Variant) e = Convert(e, real_);
      // A Variant is taken as Real. A 64-bit integer stays Int64, and narrower ones give Integer,
      // so Abs of a Byte is an Integer.
      if (e->type->kind == TypeKind::Integer) {
        const Type* t = e->type->bits == 64 ? int64_ : integer_;
        return Fold(E<IntrinsicE>(t, id == kAbs ? Intr::AbsInt : Intr::SqrInt, std::vector<const Expr*>{e}));
      }
      if (e->type->kind == TypeKind::Real) return Fold(E<IntrinsicE>(real_, id == kAbs ? Intr::AbsReal : Intr::SqrReal, std::vector<const Expr*>{e}));
      Fail("Number expected", at);
    }
    case kOdd: return Fold(E<IntrinsicE>(boolean_, Intr::Odd, std::vector<const Expr*>{Convert(one(), int64_)}));
    case kAssigned: {
      const Expr* e = one();
      TypeKind k = e->type->kind;
      if (k != TypeKind::Class && k != TypeKind::Pointer && k != TypeKind::Proc && k != TypeKind::DynArray && k != TypeKind::Interface) Fail("Pointer or object expected", at);
      // Unlike most intrinsics here, this result is not passed to Fold.
      return E<IntrinsicE>(boolean_, Intr::Assigned, std::vector<const Expr*>{e});
    }
    case kIntToStr: return Fold(E<IntrinsicE>(string_, Intr::IntToStr, std::vector<const Expr*>{Convert(one(), int64_)}));
    case kSizeOf: {
      Expect("(");
      const Type* t = nullptr;
      // Unlike High and Low, a type name is accepted here with no look-ahead for ")". Otherwise an
      // expression is parsed, only its type is used, and the result is always a constant.
      if (tok().kind == TokenKind::Ident) {
        const Symbol* s = Lookup(tok().text);
        if (s != nullptr && s->kind == Sk::Type) {
          t = s->type;
          Next();
        }
      }
      if (t == nullptr) t = ParseExpr()->type;
      Expect(")");
      return Const(integer_, Value::Int(SizeOf(t)));
    }
    default:
      Fail(fmt::format("'{}' cannot be used in an expression", at.text), at);
  }
}

// Sizes used by SizeOf. A record is the plain sum of its fields, so a Byte and an Integer give 1 +
// 4 = 5. An array of Word indexed 0..9 gives 10 * 2 = 20. Strings, classes, pointers and dynamic
// arrays fall to the default of 4.
std::int64_t Compiler::SizeOf(const Type* t) {
  switch (t->kind) {
    case TypeKind::Integer: return t->bits / 8;
    case TypeKind::Boolean: case TypeKind::Char: return 1;
    case TypeKind::Real: return 8;
    case TypeKind::Variant: return 16;
    case TypeKind::Set: return 32;
    case TypeKind::Array: return (t->high - t->low + 1) * SizeOf(t->elem);
    case TypeKind::Record: {
      std::int64_t n = 0;
      for (const Field& f : t->fields) n += SizeOf(f.type);
      return n;
    }
    case TypeKind::Enum: return 1;
    default: return 4;
  }
}

// Builds the Value that matches an ordinal type for a bound. A Char goes through unsigned char, so
// 255 stays 255, and a Boolean is true for any non-zero value.
Value Compiler::OrdConst(const Type* t, std::int64_t v) {
  if (t->kind == TypeKind::Char) return Value::Char(static_cast<unsigned char>(v));
  if (t->kind == TypeKind::Boolean) return Value::Bool(v != 0);
  return Value::Int(v);
}

// Creates a new unnamed type on every call. Two calls with the same element type therefore give
// distinct Type objects.
const Type* Compiler::DynOf(const Type* elem) {
  Type* t = NewType(TypeKind::DynArray, "");
  t->elem = elem;
  return t;
}

}  // namespace pelk::script
