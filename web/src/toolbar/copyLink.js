// Copies a link to the clipboard: the asynchronous clipboard where the page is
// a secure context, else the document's copy command on the selected field.
// Gives whether it worked.
export async function copyLink(text, field, env = {}) {
  const clipboard = 'clipboard' in env ? env.clipboard : globalThis.navigator?.clipboard;
  const secure = 'secure' in env ? env.secure : globalThis.isSecureContext === true;
  const doc = env.document || globalThis.document;
  if (secure && clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      return true;
    } catch {
      // Refused (no permission, page not focused): try the copy command.
    }
  }
  try {
    field?.select();
    return doc.execCommand('copy') === true;
  } catch {
    return false;
  }
}
