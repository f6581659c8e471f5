// The page's record types (types.ts) against what the backend's writers really
// produce. The backend writes one sample file (tests/record_samples.cpp): for
// every record three encodings — every optional value set; every optional
// value empty; every float not finite — and the values of its string unions.
// From those this test learns, per record, the keys and their order, which
// keys can be left out, which can be null and the JSON kind of each value,
// and compares that with the interfaces as the TypeScript compiler reads them.
//
// `ctest -R record_shapes_contract` writes the samples and runs this file with
// TESSARO_RECORD_SAMPLES pointing at them; a plain `vitest run` skips it.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };
interface Samples {
  records: Record<string, JsonObject[]>;
  unions: Record<string, JsonObject[]>;
  strings: Record<string, string[]>;
}

const samplesPath = process.env.TESSARO_RECORD_SAMPLES;
const typesPath = join(dirname(fileURLToPath(import.meta.url)), 'types.ts');

// --- the page's side: types.ts through the compiler's own parser -------------

const source = ts.createSourceFile(
  typesPath,
  readFileSync(typesPath, 'utf8'),
  ts.ScriptTarget.Latest,
  true,
);
const interfaces = new Map<string, ts.InterfaceDeclaration>();
const aliases = new Map<string, ts.TypeAliasDeclaration>();
for (const statement of source.statements) {
  if (ts.isInterfaceDeclaration(statement)) interfaces.set(statement.name.text, statement);
  if (ts.isTypeAliasDeclaration(statement)) aliases.set(statement.name.text, statement);
}

// The JSON kinds a type admits, written as the sample side writes them:
// "string", "number", "boolean", "null", "object", "array<...>".
function kindsOf(node: ts.TypeNode): string[] {
  if (ts.isParenthesizedTypeNode(node)) return kindsOf(node.type);
  if (ts.isUnionTypeNode(node)) return node.types.flatMap(kindsOf);
  if (ts.isArrayTypeNode(node)) return [`array<${unique(kindsOf(node.elementType)).join('|')}>`];
  if (ts.isTypeLiteralNode(node)) return ['object'];
  if (ts.isLiteralTypeNode(node)) {
    const literal = node.literal;
    if (literal.kind === ts.SyntaxKind.NullKeyword) return ['null'];
    if (ts.isStringLiteral(literal)) return ['string'];
    if (ts.isNumericLiteral(literal)) return ['number'];
    if (literal.kind === ts.SyntaxKind.TrueKeyword || literal.kind === ts.SyntaxKind.FalseKeyword)
      return ['boolean'];
  }
  if (node.kind === ts.SyntaxKind.StringKeyword) return ['string'];
  if (node.kind === ts.SyntaxKind.NumberKeyword) return ['number'];
  if (node.kind === ts.SyntaxKind.BooleanKeyword) return ['boolean'];
  if (ts.isTypeReferenceNode(node) && ts.isIdentifier(node.typeName)) {
    const name = node.typeName.text;
    if (interfaces.has(name)) return ['object'];
    const alias = aliases.get(name);
    if (alias) return kindsOf(alias.type);
  }
  throw new Error(`types.ts: no JSON kind known for the type "${node.getText(source)}"`);
}

function unique(kinds: string[]): string[] {
  return [...new Set(kinds)].sort();
}

interface Member {
  name: string;
  optional: boolean;
  kinds: string[];
}

function membersOf(members: ts.NodeArray<ts.TypeElement>, owner: string): Member[] {
  return members.map((member) => {
    if (!ts.isPropertySignature(member) || !member.type || !ts.isIdentifier(member.name))
      throw new Error(`types.ts: ${owner} has a member that is not a plain property`);
    return {
      name: member.name.text,
      optional: member.questionToken !== undefined,
      kinds: unique(kindsOf(member.type)),
    };
  });
}

function stringLiterals(name: string): string[] {
  const alias = aliases.get(name);
  if (!alias || !ts.isUnionTypeNode(alias.type)) throw new Error(`types.ts: ${name} is no union`);
  return alias.type.types.map((member) => {
    if (ts.isLiteralTypeNode(member) && ts.isStringLiteral(member.literal)) return member.literal.text;
    throw new Error(`types.ts: ${name} holds a member that is not a string`);
  });
}

// --- the backend's side: what its samples show ------------------------------

function kindOfValue(value: Json): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `array<${unique(value.map(kindOfValue)).join('|')}>`;
  return typeof value === 'object' ? 'object' : typeof value;
}

// One line per key, "name?: kind|kind", in the order the writer puts them. A
// key is optional when some sample leaves it out, and nullable when some
// sample writes null for it.
function writtenShape(samples: JsonObject[]): string[] {
  const [full] = samples;
  if (!full) throw new Error('no samples');
  return Object.keys(full).map((key) => {
    const optional = samples.some((sample) => !(key in sample));
    const kinds = unique(samples.filter((s) => key in s).map((s) => kindOfValue(s[key] as Json)));
    return `${key}${optional ? '?' : ''}: ${kinds.join('|')}`;
  });
}

// The same lines for the page's declaration. A key the writer may leave out
// but never writes as null may still be declared nullable: a reader of those
// records treats a missing key and null alike, so accepting null is a
// reader's latitude, not a disagreement.
function declaredShape(members: Member[], written: string[]): string[] {
  return members.map(({ name, optional, kinds }) => {
    const line = written.find((w) => w.startsWith(`${name}?:`) || w.startsWith(`${name}:`));
    const writtenKinds = line?.slice(line.indexOf(': ') + 2).split('|') ?? [];
    const tolerated =
      optional && line?.startsWith(`${name}?:`) && !writtenKinds.includes('null')
        ? kinds.filter((kind) => kind !== 'null')
        : kinds;
    return `${name}${optional ? '?' : ''}: ${tolerated.join('|')}`;
  });
}

// --- the comparison ------------------------------------------------------------

const samples: Samples | null =
  samplesPath !== undefined ? (JSON.parse(readFileSync(samplesPath, 'utf8')) as Samples) : null;

if (samplesPath === undefined) {
  console.info(
    'types.contract.test.ts skipped: TESSARO_RECORD_SAMPLES is not set ' +
      '(run `ctest --preset release -R record_shapes_contract`).',
  );
}

describe.skipIf(samples === null)('the page declares the records as the backend writes them', () => {
  const { records, unions, strings } = samples ?? { records: {}, unions: {}, strings: {} };

  it('reads a sample file that exists and holds records', () => {
    expect(samplesPath !== undefined && existsSync(samplesPath)).toBe(true);
    expect(Object.keys(records).length).toBeGreaterThan(0);
  });

  it('declares an interface for every record and a record for every interface', () => {
    expect([...interfaces.keys()].sort()).toEqual(Object.keys(records).sort());
  });

  it.each(Object.keys(records))('%s: keys, order, optional and null keys, kinds', (name) => {
    const declaration = interfaces.get(name);
    if (!declaration) throw new Error(`types.ts has no interface ${name}`);
    const written = writtenShape(records[name] ?? []);
    expect(declaredShape(membersOf(declaration.members, name), written)).toEqual(written);
  });

  it.each(Object.keys(unions))('%s: one member per variant, each shaped as written', (name) => {
    const alias = aliases.get(name);
    if (!alias || !ts.isUnionTypeNode(alias.type)) throw new Error(`types.ts: ${name} is no union`);
    const variants = unions[name] ?? [];
    // Each member of the page's union, keyed by the literal of its "kind".
    const declared = new Map<string, Member[]>();
    for (const member of alias.type.types) {
      if (!ts.isTypeLiteralNode(member)) throw new Error(`types.ts: ${name} has a non-object member`);
      const members = membersOf(member.members, name);
      const kind = member.members.find(
        (m): m is ts.PropertySignature =>
          ts.isPropertySignature(m) && ts.isIdentifier(m.name) && m.name.text === 'kind',
      );
      const literal =
        kind?.type && ts.isLiteralTypeNode(kind.type) && ts.isStringLiteral(kind.type.literal)
          ? kind.type.literal.text
          : '(no literal kind)';
      declared.set(literal, members);
    }
    expect([...declared.keys()]).toEqual(variants.map((variant) => variant.kind));
    for (const variant of variants) {
      const written = writtenShape([variant]);
      expect(declaredShape(declared.get(String(variant.kind)) ?? [], written)).toEqual(written);
    }
  });

  it.each(Object.keys(strings))('%s: the same values in the same order', (name) => {
    expect(stringLiterals(name)).toEqual(strings[name]);
  });
});
