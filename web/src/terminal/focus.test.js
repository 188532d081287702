import { afterEach, beforeEach, expect, it } from 'vitest';
import { focusCommandLine } from './focus.js';

beforeEach(() => {
  document.body.innerHTML = '<textarea id="command-input"></textarea><input id="other"><p id="text">some output</p>';
});

afterEach(() => {
  window.getSelection().removeAllRanges();
  document.body.innerHTML = '';
});

const input = () => document.getElementById('command-input');

it('focuses the command line when nothing else has the focus', () => {
  focusCommandLine();
  expect(document.activeElement).toBe(input());
});

it('keeps the focus of another field', () => {
  document.getElementById('other').focus();
  focusCommandLine();
  expect(document.activeElement.id).toBe('other');
});

it('keeps a text selection', () => {
  const range = document.createRange();
  range.selectNodeContents(document.getElementById('text'));
  window.getSelection().addRange(range);
  focusCommandLine();
  expect(document.activeElement).toBe(document.body);
});

it('does nothing without a command line', () => {
  input().remove();
  expect(() => focusCommandLine()).not.toThrow();
});

it('focuses the running program\'s input when there is no command line', () => {
  input().remove();
  const program = document.createElement('textarea');
  program.id = 'program-input';
  document.body.appendChild(program);
  focusCommandLine();
  expect(document.activeElement).toBe(program);
});
