// Where a watcher page finds its terminal: /view/<termID>, optionally with one
// more piece after it. The daemon splits /view/ paths by the same rule.
export const URL = {
  view: {
    parse(path) {
      const pieces = path.split('/');
      if ((pieces.length === 3 || pieces.length === 4) && pieces[1] === 'view') {
        return { termID: pieces[2] };
      }
      return null;
    },
  },
};

export default URL;
