// The script host against Lua 5.4 on the same work: each figure is a pair
// NAME/ours and NAME/lua; bench/cases/script_* turn a pair into a ratio.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "services/script/script.h"

namespace {

using pelk::script::CompileScript;
using pelk::script::RunScriptFunction;

// The workloads in the host's Pascal dialect: integer bit arithmetic, a string rebuilt by
// indexing, one character appended at a time, and a string list filled then searched 100 times;
// each takes its size and returns a number.
const char* const kPascal = R"(
function Loop(n: Integer): Integer;
var i, x: Integer;
begin
  x := 0;
  for i := 1 to n do
    x := ((x xor (i shl 3)) + (i mod 7)) and $7FFFFFFF;
  Result := x;
end;

function Scramble(n: Integer): Integer;
var s, t: string; i, j, len: Integer;
begin
  s := 'The quick brown fox jumps over the lazy dog. 0123456789 ABCDEFGHIJKLMNOPQRSTUVW';
  len := Length(s);
  for i := 1 to n do
  begin
    t := '';
    for j := 1 to len do
      t := t + s[((j * 7 + i) mod len) + 1];
    s := t;
  end;
  Result := Ord(s[1]) + Length(s);
end;

function Append(n: Integer): Integer;
var s: string; i: Integer;
begin
  s := '';
  for i := 1 to n do
    s := s + Chr(65 + i mod 26);
  Result := Length(s);
end;

function List(n: Integer): Integer;
var sl: TStringList; i: Integer;
begin
  sl := TStringList.Create;
  try
    for i := 1 to n do
      sl.Add('item' + IntToStr(i));
    Result := Length(sl.Text);
    for i := 1 to 100 do
      Result := Result + sl.IndexOf('item' + IntToStr(i * (n div 100)));
  finally
    sl.Free;
  end;
end;
)";

// The same work in Lua: xor and shl become ~ and <<, strings are built through tables and
// table.concat, and List adds 2 to the joined length for a final line break and finds items by a
// linear scan giving a zero-based index or -1.
const char* const kLua = R"(
function Loop(n)
  local x = 0
  for i = 1, n do
    x = ((x ~ (i << 3)) + (i % 7)) & 0x7FFFFFFF
  end
  return x
end

function Scramble(n)
  local s = 'The quick brown fox jumps over the lazy dog. 0123456789 ABCDEFGHIJKLMNOPQRSTUVW'
  local len = #s
  for i = 1, n do
    local t = {}
    for j = 1, len do
      local k = (j * 7 + i) % len + 1
      t[j] = s:sub(k, k)
    end
    s = table.concat(t)
  end
  return s:byte(1) + #s
end

function Append(n)
  local t = {}
  for i = 1, n do
    t[i] = string.char(65 + i % 26)
  end
  return #table.concat(t)
end

function List(n)
  local t = {}
  for i = 1, n do
    t[#t + 1] = 'item' .. i
  end
  local r = #table.concat(t, '\r\n') + 2
  for i = 1, 100 do
    local want = 'item' .. (i * (n // 100))
    local found = -1
    for k = 1, #t do
      if t[k] == want then found = k - 1 break end
    end
    r = r + found
  end
  return r
end
)";

// Compiles with the host and throws the compiler's message on failure instead of returning null.
std::shared_ptr<const pelk::script::CompiledScript> Ours(const std::string& source) {
  pelk::script::CompileError error;
  auto code = CompileScript(source, &error);
  if (code == nullptr) throw std::runtime_error(error.message);
  return code;
}

void RunOurs(benchmark::State& state, const char* fn, const std::string& arg) {
  // Compiled once before the loop, so only runs are timed; each iteration passes the size as text
  // and keeps the result from being optimized away.
  auto code = Ours(kPascal);
  pelk::script::RunOptions options;
  // The step limit is set to the largest 64-bit value so the long workloads are not bounded by it.
  options.limits.MaxSteps = UINT64_MAX;
  std::string result;
  for (auto _ : state) {
    if (!RunScriptFunction(code, fn, {arg}, result, options)) state.SkipWithError("script call failed");
    benchmark::DoNotOptimize(result);
  }
}

void RunLua(benchmark::State& state, const char* fn, lua_Integer arg) {
  // One state for the whole benchmark: the libraries are opened and the chunk run once to define
  // the functions, then each iteration calls one with an integer.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLua) != LUA_OK) state.SkipWithError("lua load failed");
  for (auto _ : state) {
    lua_getglobal(L, fn);
    lua_pushinteger(L, arg);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    // Pops the result, so the stack depth stays the same across iterations.
    lua_pop(L, 1);
  }
  lua_close(L);
}

// Each pair uses the same size, as text for the host and as an integer for Lua; 1 << 20 is
// 1048576.
void Loop_ours(benchmark::State& s) { RunOurs(s, "Loop", "10000000"); }
void Loop_lua(benchmark::State& s) { RunLua(s, "Loop", 10'000'000); }
void Scramble_ours(benchmark::State& s) { RunOurs(s, "Scramble", "100000"); }
void Scramble_lua(benchmark::State& s) { RunLua(s, "Scramble", 100'000); }
void Append_ours(benchmark::State& s) { RunOurs(s, "Append", "1048576"); }
void Append_lua(benchmark::State& s) { RunLua(s, "Append", 1 << 20); }
void List_ours(benchmark::State& s) { RunOurs(s, "List", "100000"); }
void List_lua(benchmark::State& s) { RunLua(s, "List", 100'000); }

BENCHMARK(Loop_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Loop_lua)->Unit(benchmark::kMillisecond);
BENCHMARK(Scramble_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Scramble_lua)->Unit(benchmark::kMillisecond);
BENCHMARK(Append_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Append_lua)->Unit(benchmark::kMillisecond);
BENCHMARK(List_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(List_lua)->Unit(benchmark::kMillisecond);

// A definition-sized script: helpers, globals and one small entry point, as a
// resolution calls it for each page.
std::string BigPascal(int routines) {
  // Globals first, then Helper0 to Helper(n-1), nine lines each counting the blank line, then
  // Small, which bumps Counter; 33 routines make about 300 lines.
  std::string s = "var Counter: Integer; Buffer: string; Table: array[0..63] of Integer;\n";
  for (int i = 0; i < routines; ++i) {
    std::string n = std::to_string(i);
    s += "function Helper" + n + "(a: string; b: Integer): string;\n"
         "var i, k: Integer;\n"
         "begin\n"
         "  k := b * " + n + " + Length(a);\n"
         "  for i := 1 to Length(a) do\n"
         "    if a[i] = 'x' then k := k + i else k := k xor i;\n"
         "  Result := a + IntToStr(k);\n"
         "end;\n\n";
  }
  // Only Small is called; the helpers make the script larger to compile.
  s += "function Small(s: string): string;\nbegin\n  Inc(Counter);\n  Result := Copy(s, 2, 3) + IntToStr(Counter);\nend;\n";
  return s;
}

std::string BigLua(int routines) {
  // Lua has no declarations, so the globals come from statements run with the chunk, the table
  // filled from 0 to 63 like the Pascal bounds.
  std::string s = "Counter = 0\nBuffer = ''\nTable = {}\nfor i = 0, 63 do Table[i] = 0 end\n";
  for (int i = 0; i < routines; ++i) {
    std::string n = std::to_string(i);
    s += "function Helper" + n + "(a, b)\n"
         "  local k = b * " + n + " + #a\n"
         "  for i = 1, #a do\n"
         "    if a:sub(i, i) == 'x' then k = k + i else k = k ~ i end\n"
         "  end\n"
         "  return a .. k\n"
         "end\n\n";
  }
  // s:sub(2, 4) takes the same three characters as Copy(s, 2, 3).
  s += "function Small(s)\n  Counter = Counter + 1\n  return s:sub(2, 4) .. Counter\nend\n";
  return s;
}

// About 300 lines: 33 helpers of 9 lines.
void Call_ours(benchmark::State& state) {
  // Compiled once; each iteration is one call of Small with the default run options.
  auto code = Ours(BigPascal(33));
  std::string result;
  for (auto _ : state) {
    if (!RunScriptFunction(code, "Small", {"abcdef"}, result)) state.SkipWithError("script call failed");
    benchmark::DoNotOptimize(result);
  }
}

// lua_dump writer: appends each piece of bytecode to the string passed as user data; returning 0
// tells Lua the write succeeded.
int Writer(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

// Lua with the same fresh state per call: a new state loading the precompiled
// chunk, running it to define the globals, then the call.
void Call_lua(benchmark::State& state) {
  // The bytecode is made once in a throwaway state, so the timed loop loads a precompiled chunk
  // and parses no source.
  std::string source = BigLua(33), bytecode;
  {
    lua_State* L = luaL_newstate();
    luaL_loadbuffer(L, source.data(), source.size(), "big");
    lua_dump(L, Writer, &bytecode, 0);
    lua_close(L);
  }
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Running the chunk defines the globals and functions; without it Small would not exist.
    if (luaL_loadbuffer(L, bytecode.data(), bytecode.size(), "big") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      state.SkipWithError("lua load failed");
    lua_getglobal(L, "Small");
    lua_pushstring(L, "abcdef");
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) state.SkipWithError("lua call failed");
    benchmark::DoNotOptimize(lua_tostring(L, -1));
    // Closing the state frees all it built, so every call starts with Counter at 0 and "abcdef"
    // gives "bcd1".
    lua_close(L);
  }
}

BENCHMARK(Call_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Call_lua)->Unit(benchmark::kMicrosecond);

// About 3,000 lines each.
void Compile_ours(benchmark::State& state) {
  // 333 helpers of nine lines give about 3,000 lines; each iteration compiles afresh.
  std::string source = BigPascal(333);
  for (auto _ : state) benchmark::DoNotOptimize(Ours(source));
}

void Compile_lua(benchmark::State& state) {
  // The Lua helpers take eight lines, so 375 of them give the same 3,000 lines.
  std::string source = BigLua(375);
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    // Loading only parses and compiles, without running the chunk or opening libraries, so the
    // loop times compilation and state setup.
    if (luaL_loadbuffer(L, source.data(), source.size(), "big") != LUA_OK) state.SkipWithError("lua load failed");
    lua_close(L);
  }
}

BENCHMARK(Compile_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Compile_lua)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
